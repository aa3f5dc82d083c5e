// `import-dictionary FILE [--apply]`: the bulk import from the shell, in one
// process: the pick (as if the dialog had answered FILE), the preview and,
// with --apply, the apply, through the real settings store.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "commands.hpp"
#include "dictionary/dictionary_state.hpp"
#include "dictionary/import_commands.hpp"
#include "runtime/json.hpp"
#include "settings/data_dir.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::devtool {
namespace {

struct ImportOptions {
  std::string file;
  std::string data_dir;
  bool apply = false;
};

// One line: {"ok":true,"value":…} or {"ok":false,"error":…}.
bool print_envelope(const dictionary::dictionary_import::PreviewResult& result) {
  // The ordered type keeps insertion order, so "ok" comes first on the printed line.
  nlohmann::ordered_json envelope;
  if (result) {
    envelope = {{"ok", true}, {"value", *result}};
  } else {
    envelope = {{"ok", false}, {"error", result.error()}};
  }
  std::printf("%s\n", envelope.dump().c_str());
  // The result doubles as the caller's signal to stop: false means the error is already printed.
  return result.has_value();
}

// Returns 0 only when the preview, the requested apply and the flush have all succeeded. With
// --apply a full run prints two envelopes, first the preview's, then the apply's.
int run_import(const ImportOptions& options) {
  namespace di = dictionary::dictionary_import;
  settings::SettingsStoreConfig config;
  if (options.data_dir.empty()) {
    settings::init_portable_data_dir();
    config.data_dir = settings::app_data_dir();
  } else {
    config.data_dir = std::filesystem::path(options.data_dir);
  }
  dictionary::DictionaryState state;
  state.settings = std::make_shared<settings::SettingsStore>(std::move(config));
  di::DictionaryImportPick pick;
  // Both steps below take the file from the pick rather than as an argument, so it has to be
  // stored before either runs.
  pick.store(std::filesystem::path(options.file), state.clock->now());
  if (!print_envelope(di::preview_import(state, pick))) return 1;
  if (options.apply && !print_envelope(di::apply_import(state, pick))) return 1;
  // A failed flush turns the exit code to 1 even though envelopes with "ok":true are already on
  // standard output; the reason goes to standard error.
  if (auto flushed = state.settings->flush(); !flushed) {
    std::fprintf(stderr, "error: %s\n", flushed.error().message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

void register_dictionary_commands(CLI::App& app) {
  // Shared with the callback, which runs during parsing, after this function has returned.
  auto options = std::make_shared<ImportOptions>();
  auto* command = app.add_subcommand("import-dictionary", "preview (and with --apply, apply) a word-list import");
  command->add_option("file", options->file, "the list file, as if the file dialog had answered it")->required();
  command->add_option("--data-dir", options->data_dir, "the data folder (default: the program's own)");
  command->add_flag("--apply", options->apply, "write the planned entries into the settings");
  command->callback([options] {
    // CLI11 carries a non-zero code out of a callback through this exception.
    if (const int code = run_import(*options); code != 0) throw CLI::RuntimeError(code);
  });
}

}  // namespace parlavo::devtool
