// The dictionary rows, bound to the dictionary's command functions. The
// dictionary state is managed state ("dictionary"); without it a row
// answers the framework's managed-state error naming it.

#include "commands/dictionary_install.hpp"

#include <cstdint>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/answer.hpp"
#include "commands/binding.hpp"
#include "commands/history_state.hpp"
#include "commands/install.hpp"
#include "dictionary/creation.hpp"
#include "dictionary/import_commands.hpp"
#include "dictionary/learned.hpp"
#include "dictionary/list_commands.hpp"
#include "dictionary/membership.hpp"
#include "dictionary/shared_entries.hpp"
#include "dictionary/sweep.hpp"
#include "dictionary/sync_commands.hpp"
#include "dictionary/word_usage.hpp"
#include "framework/services/interfaces.hpp"
#include "managers/history/history_manager.hpp"
#include "settings/records_json.hpp"

namespace parlavo::settings {
// The `replacements` argument: the settings' JSON form, as an object or as
// an array of two to four values.
static void from_json(const nlohmann::json& value, SpokenReplacement& out) {
  auto read = read_spoken_replacement(value);
  // Thrown because from_json returns nothing; `out` is assigned after a successful read, so a
  // rejected value leaves it untouched.
  if (!read) throw std::invalid_argument(read.error().message);
  out = std::move(*read);
}
// Snippets follow the same path as replacements, through a reader of their own: its error text
// becomes the exception's text.
static void from_json(const nlohmann::json& value, TextSnippet& out) {
  auto read = read_text_snippet(value);
  if (!read) throw std::invalid_argument(read.error().message);
  out = std::move(*read);
}
}  // namespace parlavo::settings

PARLAVO_IPC_TYPE_NAME(parlavo::settings::SpokenReplacement, "SpokenReplacement");
PARLAVO_IPC_TYPE_NAME(parlavo::settings::TextSnippet, "TextSnippet");
PARLAVO_IPC_TYPE_NAME(parlavo::settings::SharedDictionary, "SharedDictionary");

namespace parlavo::commands {

namespace {

namespace sd = dictionary::shared_dictionary;
using dictionary::DictionaryState;

// Runs `body` with the dictionary state, or answers the state error.
template <class R, class F>
R with_dictionary(CommandContext& c, F&& body) {
  // `state` holds the handle while `body` runs, so the reference stays valid for that call; a body
  // must not keep it for later. R has to be an Answer type, since the state error and the body's
  // result leave through the same return.
  auto state = state_of<DictionaryState>(c, "dictionary");
  if (!state) return std::unexpected(state.error());
  return body(**state);
}

// Puts a type label on plain JSON. The name is a template argument and so part of the return type,
// while an error passes through with its text unchanged.
template <TypeLabel Name>
Answer<JsonOf<Name>> as_json(Answer<nlohmann::ordered_json> r) {
  if (!r) return std::unexpected(r.error());
  return JsonOf<Name>{std::move(*r)};
}

// These rows hand over whole lists, not single changes. The lists are moved into the command
// function, which is fine because the body runs at most once per call; the optional revision is
// passed on as received. Capturing the arguments by reference works because with_dictionary runs
// the body before it returns.
void install_list_rows(Dispatcher& d) {
  PARLAVO_BIND(d, update_custom_words,
               [](CommandContext& c, std::vector<std::string> words, std::optional<std::string> revision) {
                 return with_dictionary<Answer<void>>(
                     c, [&](DictionaryState& s) { return dictionary::update_custom_words(s, std::move(words), revision); });
               });
  PARLAVO_BIND(d, update_dictionary_replacements,
               [](CommandContext& c, std::vector<settings::SpokenReplacement> replacements,
                  std::optional<std::string> revision) {
                 return with_dictionary<Answer<void>>(c, [&](DictionaryState& s) {
                   return dictionary::update_dictionary_replacements(s, std::move(replacements), revision);
                 });
               });
  PARLAVO_BIND(d, update_dictionary_snippets,
               [](CommandContext& c, std::vector<settings::TextSnippet> snippets, std::optional<std::string> revision) {
                 return with_dictionary<Answer<void>>(c, [&](DictionaryState& s) {
                   return dictionary::update_dictionary_snippets(s, std::move(snippets), revision);
                 });
               });
}

// Rows for creating and filling shared dictionaries and for dealing with vanished ones. Their
// answers differ in form: a typed SharedDictionary, a plain success, or JSON labelled with a type
// name.
void install_shared_rows(Dispatcher& d) {
  PARLAVO_BIND(d, create_shared_dictionary, [](CommandContext& c, std::string name) {
    return with_dictionary<Answer<settings::SharedDictionary>>(c, [&](DictionaryState& s) { return sd::create(s, name); });
  });
  PARLAVO_BIND(d, set_shared_dictionary_entries,
               [](CommandContext& c, std::string id, std::vector<std::string> words,
                  std::vector<settings::SpokenReplacement> replacements, std::optional<std::string> revision) {
                 return with_dictionary<Answer<void>>(c, [&](DictionaryState& s) {
                   return sd::set_entries(s, id, std::move(words), std::move(replacements), revision);
                 });
               });
  PARLAVO_BIND(d, get_shared_dictionary_overrides, [](CommandContext& c) {
    return with_dictionary<Answer<JsonOf<"SharedOverrides[]">>>(c, [](DictionaryState& s) {
      // Starting from an explicit array makes an empty result answer [] and not null, which is
      // what a default-built JSON value would be.
      auto out = nlohmann::ordered_json::array();
      for (const auto& entry : sd::overrides(s.settings->get_settings())) out.push_back(sd::to_json(entry));
      return Answer<JsonOf<"SharedOverrides[]">>(JsonOf<"SharedOverrides[]">{std::move(out)});
    });
  });
  PARLAVO_BIND(d, dismiss_vanished_shared_dictionary, [](CommandContext& c, std::string id) {
    // The return type is spelled out because the compiler cannot deduce one from `return {}`. Once
    // the state is there, this row answers success for whatever id it was given.
    return with_dictionary<Answer<void>>(c, [&](DictionaryState& s) -> Answer<void> {
      sd::dismiss_vanished(s, id);
      return {};
    });
  });
  PARLAVO_BIND(d, adopt_vanished_shared_entries, [](CommandContext& c, std::string id) {
    // adopt's result is turned into JSON and labelled in one step; this body adds no error of its
    // own, so an error answer comes from the state lookup.
    return with_dictionary<Answer<JsonOf<"Adopted">>>(
        c, [&](DictionaryState& s) { return Answer<JsonOf<"Adopted">>(JsonOf<"Adopted">{sd::to_json(sd::adopt(s, id))}); });
  });
}

// Rows about who belongs to a shared dictionary. Apart from the state lookup they decide nothing
// themselves: errors from the membership functions go back to the window as they are.
void install_membership_rows(Dispatcher& d) {
  PARLAVO_BIND(d, leave_shared_dictionary, [](CommandContext& c, std::string id) {
    return with_dictionary<Answer<void>>(c, [&](DictionaryState& s) { return sd::leave(s, id); });
  });
  // Both arguments are plain strings, so swapping them would still compile: the dictionary's id
  // comes first, then the member. The invitation and e-mail rows below keep the same order.
  PARLAVO_BIND(d, remove_shared_member, [](CommandContext& c, std::string id, std::string member) {
    return with_dictionary<Answer<void>>(c, [&](DictionaryState& s) { return sd::remove_member(s, id, member); });
  });
  PARLAVO_BIND(d, withdraw_shared_invitation, [](CommandContext& c, std::string id, std::string invitation) {
    return with_dictionary<Answer<void>>(c,
                                         [&](DictionaryState& s) { return sd::withdraw_invitation(s, id, invitation); });
  });
  PARLAVO_BIND(d, invite_to_shared_dictionary, [](CommandContext& c, std::string id, std::string email) {
    return with_dictionary<Answer<void>>(c, [&](DictionaryState& s) { return sd::invite(s, id, email); });
  });
  PARLAVO_BIND(d, shared_dictionary_members, [](CommandContext& c, std::string id) {
    return with_dictionary<Answer<JsonOf<"SharedRoster">>>(
        c, [&](DictionaryState& s) { return as_json<"SharedRoster">(sd::members(s, id)); });
  });
  // The member count may be absent and is passed on as it came, so dissolve decides what a missing
  // count means.
  PARLAVO_BIND(d, dissolve_shared_dictionary, [](CommandContext& c, std::string id, std::optional<std::uint32_t> members) {
    return with_dictionary<Answer<JsonOf<"Dissolved">>>(
        c, [&](DictionaryState& s) { return as_json<"Dissolved">(sd::dissolve(s, id, members)); });
  });
}

// A learned replacement is identified by its spoken and written form together, not by an id, so
// reverting one takes both strings.
void install_learned_rows(Dispatcher& d) {
  namespace learned = dictionary::learned;
  PARLAVO_BIND(d, revert_learned_word, [](CommandContext& c, std::string word) {
    return with_dictionary<Answer<void>>(c, [&](DictionaryState& s) { return learned::revert_learned_word(s, word); });
  });
  PARLAVO_BIND(d, revert_learned_replacement, [](CommandContext& c, std::string spoken, std::string written) {
    return with_dictionary<Answer<void>>(
        c, [&](DictionaryState& s) { return learned::revert_learned_replacement(s, spoken, written); });
  });
  // The old pair comes first and the new pair second, each as spoken then written. All four are
  // strings, so the compiler would not notice a wrong order.
  PARLAVO_BIND(d, rename_learned_replacement,
               [](CommandContext& c, std::string previous_spoken, std::string previous_written, std::string spoken,
                  std::string written) {
                 return with_dictionary<Answer<void>>(c, [&](DictionaryState& s) {
                   return learned::rename_learned_replacement(s, previous_spoken, previous_written, spoken, written);
                 });
               });
}

// These rows work on the history manager through with_history, not on the dictionary state, so
// they do not depend on start_dictionary having produced one.
void install_word_usage_rows(Dispatcher& d) {
  namespace usage = dictionary::word_usage;
  PARLAVO_BIND(d, get_custom_word_usage, [](CommandContext& c) {
    using R = Answer<JsonOf<"CustomWordUsage[]">>;
    return with_history<R>(c, [](history::HistoryManager& h) -> R {
      auto listed = usage::get_custom_word_usage(h);
      // The listing error is returned before the array is built, so the window can tell a failed
      // listing from an empty one.
      if (!listed) return std::unexpected(listed.error());
      auto out = nlohmann::ordered_json::array();
      for (const auto& row : *listed) out.push_back(usage::to_json(row));
      return JsonOf<"CustomWordUsage[]">{std::move(out)};
    });
  });
  PARLAVO_BIND(d, rename_custom_word_usage, [](CommandContext& c, std::string from, std::string to) {
    return with_history<Answer<void>>(
        c, [&](history::HistoryManager& h) { return usage::rename_custom_word_usage(h, from, to); });
  });
  PARLAVO_BIND(d, forget_custom_word_usage, [](CommandContext& c, std::string word) {
    return with_history<Answer<void>>(
        c, [&](history::HistoryManager& h) { return usage::forget_custom_word_usage(h, word); });
  });
}

// The framework's open-file dialog for one list file; waits for the answer
// (the dialog answers on the main thread, this runs on a worker).
Answer<bool> choose_import_file(CommandContext& c, DictionaryState& state, dictionary::dictionary_import::DictionaryImportPick& pick) {
  // Checks the service and its backend, since either may be absent; both cases give the same error
  // text. Otherwise the answer is true for a stored pick and false for a closed dialog.
  auto dialogs = c.app.state().try_get<fw::DialogService>();
  if (!dialogs || !dialogs->backend()) return std::unexpected(std::string("could not resolve the picked path: no file dialog"));
  fw::FileDialogOptions options;
  options.filters = {{"Wortliste", {"csv", "tsv", "txt"}}};
  // A promise can be moved but not copied, so it sits behind a shared pointer that lets the
  // callback be copied. The callback must run no more than once, because a second set_value
  // throws.
  auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  auto chosen = answer->get_future();
  dialogs->backend()->pick_file(std::move(options), [answer](std::optional<std::filesystem::path> path) {
    answer->set_value(std::move(path));
  });
  // Blocks this thread until the callback delivers. Called on the main thread, it would hold up
  // the very thread the dialog answers on, so the row has to stay off it.
  auto path = chosen.get();
  // No path means that nothing was chosen, which is an answer and not an error. A pick stored
  // earlier stays as it was.
  if (!path) return false;
  // The time is taken from the state's clock, not from the system directly, so a replaced clock
  // governs the pick as well.
  pick.store(std::move(*path), state.clock->now());
  return true;
}

void install_import_rows(Dispatcher& d) {
  namespace di = dictionary::dictionary_import;
  using Preview = Answer<JsonOf<"DictionaryImportPreview">>;
  // Adds the managed import pick to with_dictionary. The return type is deduced from the body, so
  // a body must return an Answer that can also hold the state error. The dictionary state is
  // looked up first, and its error wins when both are absent.
  const auto with_pick = [](CommandContext& c, auto&& body) {
    return with_dictionary<decltype(body(std::declval<DictionaryState&>(), std::declval<di::DictionaryImportPick&>()))>(
        c, [&](DictionaryState& s) {
          auto pick = state_of<di::DictionaryImportPick>(c, "pick");
          using R = decltype(body(s, **pick));
          // The pick is dereferenced after this check; the decltype above names the body's type
          // without evaluating the expression.
          if (!pick) return R(std::unexpected(pick.error()));
          return body(s, **pick);
        });
  };
  // The helper is captured by value because the bound body outlives this function. The file chosen
  // here is remembered in the managed pick, which the preview and apply rows read, so choosing
  // comes before both.
  PARLAVO_BIND(d, choose_dictionary_import_file, [with_pick](CommandContext& c) {
    return with_pick(c, [&](DictionaryState& s, di::DictionaryImportPick& pick) { return choose_import_file(c, s, pick); });
  });
  PARLAVO_BIND(d, preview_dictionary_import, [with_pick](CommandContext& c) {
    return with_pick(c, [](DictionaryState& s, di::DictionaryImportPick& pick) {
      return as_json<"DictionaryImportPreview">(di::preview_import(s, pick));
    });
  });
  // Takes no file argument: it works from the same pick as the preview and answers with the same
  // type, so the window can show both results alike.
  PARLAVO_BIND(d, apply_dictionary_import, [with_pick](CommandContext& c) {
    return with_pick(c, [](DictionaryState& s, di::DictionaryImportPick& pick) -> Preview {
      return as_json<"DictionaryImportPreview">(di::apply_import(s, pick));
    });
  });
}

// The sync rows also need the account as managed state.
template <class F>
Answer<JsonOf<"SyncOutcome">> sync_row(CommandContext& c, F&& body) {
  // There are two account checks. The first asks the managed state and answers its error; the
  // second looks at the pointer the dictionary state took when it was built. If the account became
  // managed only after start_dictionary, the first passes and the second answers the not_signed_in
  // label.
  return with_dictionary<Answer<JsonOf<"SyncOutcome">>>(c, [&](DictionaryState& s) -> Answer<JsonOf<"SyncOutcome">> {
    if (auto account = state_of<account::AccountState>(c, "account"); !account) return std::unexpected(account.error());
    if (!s.account) return std::unexpected(std::string(hosted::label(hosted::HostedError::not_signed_in)));
    auto outcome = body(s);
    if (!outcome) return std::unexpected(outcome.error());
    return JsonOf<"SyncOutcome">{dictionary::to_json(*outcome)};
  });
}

// The three rows share sync_row and so its checks and answer type; they differ only in the sync
// function they call.
void install_sync_rows(Dispatcher& d) {
  PARLAVO_BIND(d, set_dictionary_sync, [](CommandContext& c, bool enabled) {
    return sync_row(c, [&](DictionaryState& s) { return dictionary::set_dictionary_sync(s, enabled); });
  });
  PARLAVO_BIND(d, sync_dictionary_now,
               [](CommandContext& c) { return sync_row(c, [](DictionaryState& s) { return dictionary::sync_dictionary_now(s); }); });
  PARLAVO_BIND(d, sync_shared_dictionaries, [](CommandContext& c) {
    return sync_row(c, [](DictionaryState& s) { return dictionary::sync_shared_dictionaries(s); });
  });
}

}  // namespace

// Account and history are looked up once, here, so they must be managed before this call; one that
// arrives later stays null in this state. The store is the one part required, and without it
// neither the state nor the import pick is managed.
std::shared_ptr<DictionaryState> start_dictionary(fw::App& app) {
  auto store = app.state().try_get<settings::SettingsStore>();
  if (!store) return nullptr;
  auto state = std::make_shared<DictionaryState>();
  state->settings = std::move(store);
  state->account = app.state().try_get<account::AccountState>();
  state->history = app.state().try_get<history::HistoryManager>();
  app.state().manage(state);
  // Managed apart from the dictionary state because the import rows look it up by its own type;
  // without it they would answer a state error.
  app.state().manage(std::make_shared<dictionary::dictionary_import::DictionaryImportPick>());
  return state;
}

std::shared_ptr<dictionary::dictionary_sweep::Sweep> start_dictionary_sweep(fw::App& app,
                                                                            std::shared_ptr<DictionaryState> state) {
  // Lets the result of start_dictionary be passed in directly, even when there was no settings
  // store.
  if (!state) return nullptr;
  // The callbacks below keep references to the runtime and the event hub, so both must outlive the
  // sweep.
  auto& runtime = app.runtime();
  auto& events = app.events();
  auto sweep = dictionary::dictionary_sweep::Sweep::run(
      std::move(state),
      [&runtime](std::chrono::steady_clock::duration delay, std::function<void()> tick) {
        // The timer callback merely hands the tick to spawn_blocking, so the sweep's work does not
        // hold up whatever runs the timers. The result of schedule_after goes back to the sweep.
        return runtime.schedule_after(delay, [&runtime, tick = std::move(tick)] { runtime.spawn_blocking(tick); });
      },
      [&events] { return events.emit("settings-changed", fw::RawJson::null()); });
  app.state().manage(sweep);
  return sweep;
}

// The groups may be installed in any order, but no command may appear in two of them, since the
// dispatcher treats a second body for a row as fatal.
void install_dictionary_commands(Dispatcher& d) {
  install_list_rows(d);
  install_shared_rows(d);
  install_membership_rows(d);
  install_learned_rows(d);
  install_word_usage_rows(d);
  install_import_rows(d);
  install_sync_rows(d);
}

}  // namespace parlavo::commands
