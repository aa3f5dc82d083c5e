// `settings …`: the settings store from the shell, through the real store.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "commands.hpp"
#include "runtime/executor.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"
#include "settings/data_dir.hpp"
#include "settings/defaults.hpp"
#include "settings/enum_json.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::devtool {
namespace {

using nlohmann::json;
using namespace parlavo::settings;

// Registers the `settings` subcommands, which read, change and stress the settings record from the
// shell. CLI11 fills shared option holders while parsing and then runs the chosen callback. The
// callbacks that work on a data folder open a StoreSession for their own duration, while the
// defaults, enumeration and standard-input readers need none. Edits to a single named key go
// through with_key, which swaps the value in the record's JSON form and reads it back strictly.
// Failures end in fail_with, whose exception unwinds the callback, so an open session is still
// torn down before the process ends with code 1.
[[noreturn]] void fail_with(const std::string& message) {
  std::fprintf(stderr, "error: %s\n", message.c_str());
  throw CLI::RuntimeError(1);
}

// The text has to be complete JSON, so string values need their own quotes: 12 and "abc" with
// quotes both parse, while a bare abc ends the command.
json parse_or_fail(const std::string& text) {
  // With exceptions off, the parser returns a discarded value for bad input, which the next line
  // must catch before the value is used.
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) fail_with("not valid JSON: " + text);
  return value;
}

// Prints the reply form made by serialize, which is a different path from the to_json_value form
// that with_key edits and `store-form` prints.
void print_reply(const AppSettings& settings) {
  std::string reply;
  settings.serialize(reply);
  std::printf("%s\n", reply.c_str());
}

// The data directory: --data-dir when given, else the program's own rule
// (portable decision first, then the per-user folder).
Result<std::filesystem::path> resolve_data_dir(const std::string& option) {
  // A given folder wins outright, and the portable decision is then not made at all.
  if (!option.empty()) return std::filesystem::path(option);
  // Must run before app_data_dir, whose answer depends on the portable decision. A failure there
  // travels in the Result into the store's configuration instead of being raised here.
  init_portable_data_dir();
  return app_data_dir();
}

// A real store with the runtime's timers; the executor outlives the store.
struct StoreSession {
  explicit StoreSession(const std::string& data_dir_option)
      : executor(Executor::Config{1, 1}),
        store(std::make_unique<SettingsStore>(
            SettingsStoreConfig{resolve_data_dir(data_dir_option), runtime::schedule_on(executor)})) {}
  // Destroys the store explicitly while the executor is still alive, because the store's timers
  // are scheduled on it.
  ~StoreSession() { store.reset(); }

  // Declared before the store, so it is constructed first and destroyed last. Swapping the two
  // members would hand the store a scheduler for an executor that does not exist yet.
  Executor executor;
  std::unique_ptr<SettingsStore> store;
};

// Goes from JSON to the enumeration and back to its text, which shows what a stored value is
// understood as. Because the signature does not mention E, the instances fit in one table of plain
// function pointers.
template <class E>
Result<std::string> read_enum_text(const json& value) {
  auto read = read_enum<E>(value);
  if (!read) return std::unexpected(read.error());
  return std::string(to_text(*read));
}

// The names are matched exactly, including case. A new enumeration can be read by `read-enum` once
// it has an entry here.
const std::map<std::string, Result<std::string> (*)(const json&)>& enum_readers() {
  static const std::map<std::string, Result<std::string> (*)(const json&)> readers = {
      {"SoundTheme", read_enum_text<SoundTheme>},
      {"RecognitionMode", read_enum_text<RecognitionMode>},
      {"OverlayPosition", read_enum_text<OverlayPosition>},
      {"LogLevel", read_enum_text<LogLevel>},
      {"ModelUnloadTimeout", read_enum_text<ModelUnloadTimeout>},
      {"TextRetentionPeriod", read_enum_text<TextRetentionPeriod>},
      {"AudioRetentionPeriod", read_enum_text<AudioRetentionPeriod>},
      {"PasteMethod", read_enum_text<PasteMethod>},
      {"ClipboardHandling", read_enum_text<ClipboardHandling>},
      {"AutoSubmitKey", read_enum_text<AutoSubmitKey>},
      {"PostProcessBaseline", read_enum_text<PostProcessBaseline>},
      {"Theme", read_enum_text<Theme>},
      {"KeyboardImplementation", read_enum_text<KeyboardImplementation>},
      {"TypingTool", read_enum_text<TypingTool>},
      {"TranscribeAcceleratorSetting", read_enum_text<TranscribeAcceleratorSetting>},
      {"OverlayStyle", read_enum_text<OverlayStyle>},
      {"CrashReports", read_enum_text<CrashReports>},
  };
  return readers;
}

// The record with one key replaced by a JSON value, read back strictly.
Result<AppSettings> with_key(const AppSettings& settings, const std::string& key, const json& value) {
  json stored = settings.to_json_value();
  // Assigning through operator[] would quietly add a missing key, so a misspelt name has to be
  // refused first.
  if (!stored.contains(key)) return fail("unknown settings key '" + key + "'");
  stored[key] = value;
  // The strict read rejects a value of the wrong kind as an error, and the caller's record is left
  // unchanged because only the JSON copy was edited.
  return AppSettings::from_json_value(stored);
}

// CLI11 keeps a reference to data_dir and writes to it during parsing, so the string must outlive
// this call. The callers hold it in a shared pointer that their callback captures.
void add_data_dir_option(CLI::App* cmd, std::string& data_dir) {
  cmd->add_option("--data-dir", data_dir, "Data directory (default: portable Data/ or the per-user folder)");
}

void register_defaults(CLI::App& settings) {
  settings.add_subcommand("defaults", "Print the default settings record in its reply form")->callback([] {
    print_reply(get_default_settings());
  });
}

void register_load(CLI::App& settings) {
  // Shared ownership keeps the option values alive after this function returns, since parsing and
  // the callback happen later. The other commands here with options do the same.
  auto data_dir = std::make_shared<std::string>();
  auto summary = std::make_shared<bool>(false);
  auto* cmd = settings.add_subcommand("load", "Read the settings through the store (repair, migrate, write back)");
  add_data_dir_option(cmd, *data_dir);
  cmd->add_flag("--summary", *summary, "Log the loaded-settings summary line (debug level)");
  cmd->callback([data_dir, summary] {
    // Set before the session opens, so debug messages from opening the store appear as well as the
    // summary line.
    if (*summary) log::set_level(spdlog::level::debug);
    StoreSession session(*data_dir);
    print_reply(*summary ? session.store->log_loaded_settings() : session.store->get_settings());
  });
}

void register_set(CLI::App& settings) {
  auto data_dir = std::make_shared<std::string>();
  auto key = std::make_shared<std::string>();
  auto value = std::make_shared<std::string>();
  auto* cmd = settings.add_subcommand("set", "Change one key (read-modify-write under the settings write lock)");
  cmd->add_option("key", *key, "Settings key")->required();
  cmd->add_option("value", *value, "New value as JSON")->required();
  add_data_dir_option(cmd, *data_dir);
  cmd->callback([data_dir, key, value] {
    // Parsed before the store is opened, so malformed JSON ends the command without touching the
    // data folder.
    const auto parsed = parse_or_fail(*value);
    StoreSession session(*data_dir);
    std::string problem;
    // The change is applied to the record the store passes in, not to an earlier copy, so nothing
    // written in between is lost. The lambda cannot return an error, so a bad key or value leaves
    // the record as it was and is carried out in problem.
    auto status = session.store->update_settings([&](AppSettings& record) {
      auto changed = with_key(record, *key, parsed);
      if (changed) {
        record = std::move(*changed);
      } else {
        problem = changed.error().message;
      }
    });
    // Checked before the store's status, because the update itself may succeed with an unchanged
    // record when the key or value was refused.
    if (!problem.empty()) fail_with(problem);
    if (!status) fail_with(status.error().message);
    // Reads the record back from the store, so the output shows what it holds after the update.
    print_reply(session.store->get_settings());
  });
}

void register_burst(CLI::App& settings) {
  auto data_dir = std::make_shared<std::string>();
  auto key = std::make_shared<std::string>();
  auto values = std::make_shared<std::vector<std::string>>();
  auto gap_ms = std::make_shared<int>(50);
  auto* cmd = settings.add_subcommand("burst", "Write one key several times in a row and count the file writes");
  cmd->add_option("--key", *key, "Settings key")->required();
  // Commas separate the values, so 1,2,3 gives three writes.
  cmd->add_option("--values", *values, "JSON values, written in order")->required()->delimiter(',');
  cmd->add_option("--gap-ms", *gap_ms, "Pause between two writes");
  add_data_dir_option(cmd, *data_dir);
  cmd->callback([data_dir, key, values, gap_ms] {
    StoreSession session(*data_dir);
    // Taken once: each value is put into this same starting record, so the writes differ in the
    // chosen key alone.
    auto record = session.store->get_settings();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the first-start write pass
    // The baseline keeps writes made while opening the store out of the printed count.
    const auto before = session.store->file_writes();
    for (std::size_t i = 0; i < values->size(); ++i) {
      // The pause falls between writes, not before the first: three values at the default 50 ms
      // wait 100 ms in total.
      if (i != 0) std::this_thread::sleep_for(std::chrono::milliseconds(*gap_ms));
      // Values are parsed as their turn comes, so a bad one ends the run after the earlier ones
      // have already been handed to the store.
      auto changed = with_key(record, *key, parse_or_fail((*values)[i]));
      if (!changed) fail_with(changed.error().message);
      if (auto status = session.store->write_settings(*changed); !status) fail_with(status.error().message);
    }
    // Gives a delayed write time to reach the file before the counter is read. The session is
    // still open here, so writes made on closing are not counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::printf("file writes: %llu\n", static_cast<unsigned long long>(session.store->file_writes() - before));
  });
}

void register_write_loop(CLI::App& settings) {
  auto data_dir = std::make_shared<std::string>();
  auto* cmd = settings.add_subcommand("write-loop", "Write and save the settings without end (to be killed)");
  add_data_dir_option(cmd, *data_dir);
  cmd->callback([data_dir] {
    StoreSession session(*data_dir);
    auto record = session.store->get_settings();
    for (std::uint64_t i = 0;; ++i) {
      // A new number on every pass makes each record differ from the one before it.
      record.paste_delay_ms = i;
      // Grows the record by one word per pass until it holds 5000, which makes the file large
      // without letting it grow for ever.
      if (record.custom_words.size() < 5000) record.custom_words.push_back("word " + std::to_string(i));
      (void)session.store->write_settings(record);
      (void)session.store->set_pending_mute_restore(PendingMuteRestore{i % 2 == 0});
      // Starts the next pass from what the store now holds, after both the record write and the
      // marker change, instead of from the local copy.
      record = session.store->get_settings();
    }
  });
}

void register_mute_marker(CLI::App& settings) {
  auto data_dir = std::make_shared<std::string>();
  auto state = std::make_shared<std::string>();
  auto then_abort = std::make_shared<bool>(false);
  auto* cmd = settings.add_subcommand("mute-marker", "Set or clear the mute marker (saved at once)");
  cmd->add_option("state", *state, "true, false, unknown or none")
      ->required()
      ->check(CLI::IsMember({"true", "false", "unknown", "none"}));
  cmd->add_flag("--then-abort", *then_abort, "End the process abnormally right after, without the exit write");
  add_data_dir_option(cmd, *data_dir);
  cmd->callback([data_dir, state, then_abort] {
    // Four states are needed: `none` leaves the optional empty and so clears the marker, while
    // `unknown` sets a marker that is present but carries no value.
    std::optional<PendingMuteRestore> marker;
    if (*state == "true") marker = PendingMuteRestore{true};
    if (*state == "false") marker = PendingMuteRestore{false};
    if (*state == "unknown") marker = PendingMuteRestore{};
    StoreSession session(*data_dir);
    const auto status = session.store->set_pending_mute_restore(marker);
    // The joined error text is a temporary that lives until the end of this statement, so its
    // c_str() stays valid for printf.
    std::printf("%s\n", status ? "marker saved" : ("marker not saved: " + status.error().message).c_str());
    // _Exit does not flush stdio buffers, so without this the result line could be lost when
    // output goes to a pipe.
    std::fflush(stdout);
    // Skips destructors, including the session's, so only what the store has already saved
    // survives. It comes before the status check, so the exit code is 134 even when saving failed.
    if (*then_abort) std::_Exit(134);
    if (!status) throw CLI::RuntimeError(1);
  });
}

void register_readers(CLI::App& settings) {
  auto type = std::make_shared<std::string>();
  auto value = std::make_shared<std::string>();
  auto* read_enum_cmd = settings.add_subcommand("read-enum", "Read one enumeration value from its JSON form");
  read_enum_cmd->add_option("type", *type, "Enumeration type, e.g. ModelUnloadTimeout")->required();
  read_enum_cmd->add_option("value", *value, "JSON value, e.g. '\"min5\"' or 3")->required();
  read_enum_cmd->callback([type, value] {
    const auto reader = enum_readers().find(*type);
    // Needed before reader is dereferenced, since an unknown type name yields the end iterator.
    if (reader == enum_readers().end()) fail_with("unknown enumeration type '" + *type + "'");
    const auto text = reader->second(parse_or_fail(*value));
    if (!text) fail_with(text.error().message);
    std::printf("%s\n", text->c_str());
  });

  settings.add_subcommand("read-json", "Read a stored settings value from standard input; print its reply form")
      ->callback([] {
        // Reads to the end of the input with whitespace kept, so JSON spread over several lines
        // works.
        const std::string input(std::istreambuf_iterator<char>(std::cin), {});
        const auto settings_value = AppSettings::from_json_value(parse_or_fail(input));
        if (!settings_value) fail_with(settings_value.error().message);
        print_reply(*settings_value);
      });
  settings.add_subcommand("store-form", "Read a stored settings value from standard input; print its store form")
      ->callback([] {
        const std::string input(std::istreambuf_iterator<char>(std::cin), {});
        const auto settings_value = AppSettings::from_json_value(parse_or_fail(input));
        if (!settings_value) fail_with(settings_value.error().message);
        // Prints the record after the strict read, not the input text, so the output shows how the
        // program itself would store it.
        std::printf("%s\n", settings_value->to_json_value().dump().c_str());
      });
}

void register_portable(CLI::App& settings) {
  settings.add_subcommand("portable", "Decide portable mode for this executable and print the data directory")
      ->callback([] {
        // Same order as in resolve_data_dir: the decision first, then the folder that follows from
        // it.
        init_portable_data_dir();
        const auto dir = app_data_dir();
        if (!dir) fail_with(dir.error().message);
        std::printf("%s %s\n", PORTABLE_DATA_DIR.get() ? "portable" : "per-user", dir->c_str());
      });
}

}  // namespace

void register_settings_commands(CLI::App& app) {
  auto* settings = app.add_subcommand("settings", "The settings store");
  // Exactly one subcommand must follow, so a bare `settings` is a usage error.
  settings->require_subcommand(1);
  register_defaults(*settings);
  register_load(*settings);
  register_set(*settings);
  register_burst(*settings);
  register_write_loop(*settings);
  register_mute_marker(*settings);
  register_readers(*settings);
  register_portable(*settings);
}

}  // namespace parlavo::devtool
