/*
 * Carries out the commands on one shared dictionary's membership. A command that asks the service
 * checks its ids first, because they are put straight into the request path, then makes a single
 * call and returns that call's failure as a label. Leaving and dissolving also drop the dictionary
 * from the local settings, but only after the service has agreed. The two commands for a vanished
 * dictionary make no call and work on the stored settings record alone, either discarding the
 * message or moving its entries into the personal lists.
 */
#include "dictionary/membership.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "dictionary/log_targets.hpp"
#include "dictionary/settings_edit.hpp"
#include "dictionary/shared_calls.hpp"
#include "pipeline/text_forms.hpp"
#include "runtime/log.hpp"
#include "text/unicode.hpp"

namespace parlavo::dictionary::shared_dictionary {

namespace {

// Takes pointers so that the list does not copy the strings; none of them may be null. The first
// id that fails valid_id ends the check, before anything is sent.
std::expected<void, Label> check_ids(std::initializer_list<const std::string*> ids) {
  for (const auto* id : ids)
    if (!valid_id(*id)) return std::unexpected(Label("invalid_id"));
  return {};
}

std::string dictionary_path(const std::string& id) { return "/v1/dictionaries/" + id; }

// A call whose answer is not read; `done` logs and does the local step.
std::expected<void, Label> act(DictionaryState& state, std::string_view method, const std::string& path,
                               const std::optional<nlohmann::json>& body = std::nullopt) {
  auto answer = call_path(state.account, method, path, body);
  if (!answer) return std::unexpected(label(answer.error()));
  return {};
}

// An id that is not in the record leaves the list as it was, so calling this twice does no harm.
void remove_local(DictionaryState& state, const std::string& id) {
  edit_settings(*state.settings, [&](settings::AppSettings& record) {
    std::erase_if(record.shared_dictionaries, [&](const settings::SharedDictionary& d) { return d.id == id; });
    return true;
  });
}

// A refusal's member count, when it is an integer from 0 to 2^32 - 1.
std::optional<std::uint32_t> attached_count(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  auto members = body.find("members");
  if (members == body.end() || !members->is_number_integer()) return std::nullopt;
  // nlohmann stores parsed non-negative integers as unsigned, so this is the usual branch. The
  // comparison runs on 64 bits before the cast; 4294967296 is refused here, where a bare cast
  // would turn it into 0.
  if (members->is_number_unsigned()) {
    auto n = members->get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  // Reached by integers stored as signed, such as a parsed -1, which the range test refuses.
  auto n = members->get<std::int64_t>();
  if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Appends the entries of `from` whose key is not taken yet; counts both.
template <class T, class Key>
void take_over(std::vector<T>& into, const std::vector<T>& from, Key key, Adopted& counts) {
  // The set starts with the keys already in `into` and also grows with those of `from`, so an
  // existing entry wins and a repeat inside `from` is skipped too. With `into` = {a} and `from` =
  // {a, b, b} one entry is adopted and two are skipped.
  std::unordered_set<std::string> taken;
  for (const auto& entry : into) taken.insert(key(entry));
  for (const auto& entry : from) {
    if (!taken.insert(key(entry)).second) {
      ++counts.skipped;
      continue;
    }
    into.push_back(entry);
    ++counts.adopted;
  }
}

}  // namespace

// The emptiness test is needed because all_of is true for an empty range. Digits alone keep '/',
// '?' and '..' out of the paths built from ids.
bool valid_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<void, Label> leave(DictionaryState& state, const std::string& id) {
  if (auto ok = check_ids({&id}); !ok) return ok;
  if (auto sent = act(state, "DELETE", dictionary_path(id) + "/membership"); !sent) return sent;
  // A failed call has already returned, so the dictionary stays in the settings and the command
  // can be repeated.
  remove_local(state, id);
  shared_dictionary_log()->info("shared dictionary: ein geteiltes Wörterbuch wurde verlassen");
  return {};
}

// Both ids end up in the path, so both are checked. The local settings are not touched.
std::expected<void, Label> remove_member(DictionaryState& state, const std::string& id, const std::string& member) {
  if (auto ok = check_ids({&id, &member}); !ok) return ok;
  if (auto sent = act(state, "DELETE", dictionary_path(id) + "/members/" + member); !sent) return sent;
  shared_dictionary_log()->info("shared dictionary: ein Mitglied wurde entfernt");
  return {};
}

std::expected<void, Label> withdraw_invitation(DictionaryState& state, const std::string& id,
                                               const std::string& invitation) {
  if (auto ok = check_ids({&id, &invitation}); !ok) return ok;
  if (auto sent = act(state, "DELETE", dictionary_path(id) + "/invitations/" + invitation); !sent) return sent;
  shared_dictionary_log()->info("shared dictionary: eine Einladung wurde zurückgezogen");
  return {};
}

std::expected<void, Label> invite(DictionaryState& state, const std::string& id, std::string_view email) {
  if (auto ok = check_ids({&id}); !ok) return ok;
  // The address is only trimmed; its form is not checked here, and a refusal by the service comes
  // back as the label from act.
  nlohmann::json body{{"email", std::string(text::trim(email))}};
  if (auto sent = act(state, "POST", dictionary_path(id) + "/invitations", body); !sent) return sent;
  shared_dictionary_log()->info("shared dictionary: eine Einladung wurde abgeschickt");
  return {};
}

std::expected<nlohmann::ordered_json, Label> members(DictionaryState& state, const std::string& id) {
  if (auto ok = check_ids({&id}); !ok) return std::unexpected(ok.error());
  auto answer = call_path(state.account, "GET", dictionary_path(id) + "/members");
  if (!answer) return std::unexpected(label(answer.error()));
  auto roster = read_roster(*answer);
  // An answer that arrived but cannot be read gets the same label as a service that cannot be
  // reached; the log line is what tells the two apart.
  if (!roster) {
    shared_dictionary_log()->warn("shared dictionary: die Mitgliederliste war unlesbar");
    return std::unexpected(Label("unreachable"));
  }
  nlohmann::ordered_json out;
  out["members"] = nlohmann::ordered_json::array();
  for (const auto& member : roster->members) {
    nlohmann::ordered_json row;
    // Ids leave as decimal text, the form that remove_member and withdraw_invitation accept, so a
    // row's id can be passed back unchanged.
    row["id"] = std::to_string(member.id);
    row["email"] = member.email;
    row["role"] = member.role;
    row["you"] = member.you;
    out["members"].push_back(std::move(row));
  }
  // Null says that the roster came without a list of invitations; an empty array says that the
  // list came and had nothing in it.
  if (!roster->invitations) {
    out["invitations"] = nullptr;
    return out;
  }
  out["invitations"] = nlohmann::ordered_json::array();
  for (const auto& invitation : *roster->invitations) {
    nlohmann::ordered_json row;
    row["id"] = std::to_string(invitation.id);
    row["email"] = invitation.email;
    out["invitations"].push_back(std::move(row));
  }
  return out;
}

// A refusal because members are still attached is a regular result here, not an error: the caller
// gets their number and the local copy stays. A given count is sent along, so 3 adds "?members=3",
// and 0 is sent as well because only an empty optional leaves the query out.
std::expected<nlohmann::ordered_json, Label> dissolve(DictionaryState& state, const std::string& id,
                                                      std::optional<std::uint32_t> count) {
  if (auto ok = check_ids({&id}); !ok) return std::unexpected(ok.error());
  auto path = dictionary_path(id);
  if (count) path += "?members=" + std::to_string(*count);
  auto answer = call_path(state.account, "DELETE", path);
  if (!answer) {
    const auto* refused = std::get_if<Refused>(&answer.error());
    if (refused && refused->label == "members_attached") {
      // Without a usable number there is nothing to report as an outcome, so the refusal falls
      // through to the plain label below.
      if (auto attached = attached_count(refused->body))
        return nlohmann::ordered_json{{"outcome", "members_attached"}, {"members", *attached}};
    }
    return std::unexpected(label(answer.error()));
  }
  remove_local(state, id);
  shared_dictionary_log()->info("shared dictionary: ein geteiltes Wörterbuch wurde aufgelöst");
  return nlohmann::ordered_json{{"outcome", "done"}};
}

// Drops the message together with the entries it holds, without taking them over. The id is only
// compared, never sent, so it needs no check.
void dismiss_vanished(DictionaryState& state, const std::string& id) {
  edit_settings(*state.settings, [&](settings::AppSettings& record) {
    std::erase_if(record.vanished_shared_dictionaries,
                  [&](const settings::VanishedSharedDictionary& d) { return d.id == id; });
    return true;
  });
}

nlohmann::ordered_json to_json(const Adopted& adopted) {
  nlohmann::ordered_json out;
  out["adopted"] = adopted.adopted;
  out["skipped"] = adopted.skipped;
  return out;
}

Adopted adopt(DictionaryState& state, const std::string& id) {
  Adopted counts;
  bool found = false;
  edit_settings(*state.settings, [&](settings::AppSettings& record) {
    auto& vanished = record.vanished_shared_dictionaries;
    auto message = std::find_if(vanished.begin(), vanished.end(), [&](const auto& d) { return d.id == id; });
    // An unknown id leaves `found` false and both counts at 0, and no log line is written.
    if (message == vanished.end()) return false;
    found = true;
    // The entries must be moved out before the erase, which destroys the element and invalidates
    // `message`. Removing it in the same edit that adds the entries means that a second call for
    // this id finds nothing to adopt.
    auto taken = std::move(*message);
    vanished.erase(message);
    take_over(record.custom_words, taken.words, [](const std::string& w) { return w; }, counts);
    // Replacements and snippets count as already there when their normalized spoken forms match,
    // while words are compared exactly. Each call of take_over has its own set of keys, so a
    // replacement and a snippet with the same spoken form can both be adopted.
    auto folded = [](const auto& entry) { return pipeline::dictionary::normalize_phrase(entry.spoken); };
    take_over(record.dictionary_replacements, taken.replacements, folded, counts);
    take_over(record.dictionary_snippets, taken.snippets, folded, counts);
    return true;
  });
  if (found)
    dictionary_commands_log()->info(
        "shared dictionary: {} Einträge eines verschwundenen Wörterbuchs übernommen, {} standen schon da",
        counts.adopted, counts.skipped);
  return counts;
}

}  // namespace parlavo::dictionary::shared_dictionary
