#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace parlavo::shell {

// The parsed command line, one field per option in declaration order.
struct CliArgs {
  bool start_hidden = false;
  bool no_tray = false;
  bool toggle_transcription = false;
  bool toggle_post_process = false;
  bool toggle_command_mode = false;
  bool undo_command = false;
  bool cancel = false;
  bool quit = false;
  bool fresh_webview_profile = false;
  bool debug = false;
  std::optional<std::filesystem::path> transcribe_file;
  std::optional<std::string> model;
  std::optional<std::uint64_t> device_index;
  bool list_devices = false;
  bool list_models = false;
  std::optional<std::uint64_t> repeat;
  bool json = false;

  // A headless start runs a command-line job instead of the application.
  bool is_headless() const { return transcribe_file.has_value() || list_devices || list_models; }

  bool operator==(const CliArgs&) const = default;
};

// What the parser says instead of a record: the help listing (exit 0, on
// standard output) or a parse error with the usage line (exit 2, on the
// error output).
struct CliExit {
  int code = 0;
  std::string out;
  std::string err;
};

// Parses the arguments after the program path. `program` is the executable as
// it was started; the usage line names it.
std::variant<CliArgs, CliExit> parse_cli(const std::string& program, const std::vector<std::string>& args);

}  // namespace parlavo::shell
