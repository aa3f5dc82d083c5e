/*
 * Turns the argument words into a CliArgs record, or into a CliExit with an exit code and the text
 * for each output stream; nothing is printed and the process is not ended here. declare() binds
 * the switches straight to CliArgs and the valued options to the strings of Declared.
 * split_joined_values() then looks words up among the declared options, so it has to run after
 * declare() and before CLI11 parses. Valued options are copied into the optionals of CliArgs last,
 * once parsing has succeeded.
 */
#include "shell/cli.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <optional>

#include "runtime/error.hpp"
#include "text/utf8.hpp"

namespace parlavo::shell {
namespace {

// Decimal digits with an optional leading '+', into 64 bits; anything else
// (a sign '-', an empty value, an overflow) is refused.
std::optional<std::uint64_t> parse_unsigned(const std::string& text) {
  std::string_view digits = text;
  // std::from_chars accepts no leading '+', so one is removed first: "+5" gives 5, while "++5"
  // leaves "+5" and is refused below.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first non-digit without an error, so "12x" is caught only by the end
  // pointer. A number above 18446744073709551615 is caught by `ec`.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// CLI11 takes an empty string from a validator as acceptance and any other text as the error
// message.
const CLI::Validator kUnsigned(
    [](std::string& value) {
      return parse_unsigned(value) ? std::string() : "expected an unsigned decimal integer, got '" + value + "'";
    },
    "", "unsigned");

// Refuses the empty word that "--transcribe-file=" leaves after splitting. --model goes without
// this check, so an empty id is passed on.
const CLI::Validator kNotEmpty([](std::string& value) { return value.empty() ? "the value must not be empty" : ""; },
                               "", "not-empty");

const CLI::Validator kUnicode(
    [](std::string& value) { return text::is_valid_utf8(value) ? std::string() : "the value is not valid Unicode"; },
    "", "unicode");

// Text of the valued options while CLI11 parses. CLI11 keeps references to these fields, so the
// object must live until parse() returns. An empty string here does not tell whether the option
// was given; parse_cli() asks the option's count for that.
struct Declared {
  std::string transcribe_file;
  std::string model;
  std::string device_index;
  std::string repeat;
};

// The Throw policy makes a repeated switch an error: "--debug --debug" ends with code 2 instead of
// counting as one.
CLI::Option* add_switch(CLI::App& app, const std::string& name, bool& field, const std::string& help) {
  auto* option = app.add_flag(name, field, help);
  option->disable_flag_override()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  return option;
}

// `value_name` only labels the value in the help listing. The option is returned so that declare()
// can chain a check to it; giving it twice is an error, so no value silently replaces another.
CLI::Option* add_valued(CLI::App& app, const std::string& name, std::string& field, const std::string& value_name,
                        const std::string& help) {
  auto* option = app.add_option(name, field, help);
  option->type_name(value_name)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  return option;
}

void declare(CLI::App& app, CliArgs& a, Declared& d) {
  add_switch(app, "--start-hidden", a.start_hidden, "Start with the main window hidden");
  add_switch(app, "--no-tray", a.no_tray, "Disable the system tray icon");
  add_switch(app, "--toggle-transcription", a.toggle_transcription,
             "Toggle transcription on/off (sent to running instance)");
  add_switch(app, "--toggle-post-process", a.toggle_post_process,
             "Toggle transcription with post-processing on/off (sent to running instance)");
  add_switch(app, "--toggle-command-mode", a.toggle_command_mode,
             "Start a spoken command, or end the running one, without its shortcut (sent to running instance). "
             "Press on the first call, release on the second, exactly like holding the key");
  add_switch(app, "--undo-command", a.undo_command,
             "Take the last spoken command back, like its shortcut (sent to running instance)");
  add_switch(app, "--cancel", a.cancel, "Cancel the current operation (sent to running instance)");
  add_switch(app, "--quit", a.quit,
             "Ask the running instance to shut down cleanly, then exit. With no instance running this does nothing "
             "and exits. A clean shutdown takes the instance's web processes (WebKitGTK) down with it; a killed "
             "process leaves them to the next start's clean-up");
  add_switch(app, "--fresh-webview-profile", a.fresh_webview_profile,
             "Build every window on the fallback web profile (the WebKitGTK data and cache folders "
             "webview-ausweich instead of webview, under the data and cache folders of com.parlavo.app). Passed by "
             "the window guard when it restarts the app because the main window's web view never came alive on the "
             "normal profile. Not meant to be typed by hand, though it does no harm (every start waits 1.2 s)");
  add_switch(app, "--debug", a.debug, "Enable debug mode with verbose logging");
  add_valued(app, "-f,--transcribe-file", d.transcribe_file, "WAV",
             "Transcribe this WAV (16 kHz mono) headlessly and exit. Runs the same batch transcription path as the "
             "app — no mic, no VAD, no download (the model must already be installed)")
      ->check(kNotEmpty);
  add_valued(app, "--model", d.model, "MODEL",
             "Model id to load for --transcribe-file (default: the selected model), or the path of one of the "
             "catalogue's model files (a built parlavo-tier-light-1.0.0.gguf, say), loaded where it lies")
      ->check(kUnicode);
  // Only the form of the number is checked here: 0 passes, and the index is not compared with the
  // device list.
  add_valued(app, "--device-index", d.device_index, "N",
             "Hard-select the compute device for --transcribe-file by its index in --list-devices. Omit to use the "
             "stored accelerator setting. The recognition engine here runs on the processor only, so there is one "
             "device to choose")
      ->check(kUnsigned);
  add_switch(app, "--list-devices", a.list_devices,
             "List the recognition engine's compute devices (with indices) and exit");
  add_switch(app, "--list-models", a.list_models,
             "List the available models (with ids) and exit. Pass an id to --model. Honors --json for "
             "machine-readable output");
  add_valued(app, "--repeat", d.repeat, "N", "Repeat the transcription N times (best_ms reports the fastest run)")
      ->check(kUnsigned);
  add_switch(app, "--json", a.json, "Emit --transcribe-file results as JSON");
}

std::string usage(const std::string& program) {
  return "Usage: " + program + " [OPTIONS]\nFor more information, try '--help'.\n";
}

// The position of the '=' that joins a value to its option, in "--option=value"
// or "-o=value".
std::optional<std::size_t> joined_value_sign(const std::string& arg) {
  // The first '=' counts, so a value may contain more of them: "--model=a=b" gives position 7,
  // which leaves "a=b" as the value.
  const auto eq = arg.find('=');
  if (eq == std::string::npos) return std::nullopt;
  if (arg.starts_with("--")) return eq;
  // Position 2 means exactly one letter after the dash, as in "-f=a.wav". In "-fa=b" the sign is
  // at 3, so the word stays whole.
  if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-' && eq == 2) return eq;
  return std::nullopt;
}

// CLI11 reads "--flag=value" as a flag value, "--option=" as a missing value
// and "-o=value" as the value "=value"; all differ from what the command line
// promises (flags take no value, an empty model id is a value, the short form
// takes its value after '=' as the long one does). Rewrites "--option=value"
// and "-o=value" into two words and reports a flag that was given a value.
Result<std::vector<std::string>> split_joined_values(const CLI::App& app, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& arg : args) {
    const auto sign = joined_value_sign(arg);
    if (!sign) {
      out.push_back(arg);
      continue;
    }
    const auto eq = *sign;
    std::string name = arg.substr(0, eq);
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option == nullptr) {
      // An undeclared name is passed on unchanged, so that CLI11 reports the word as it was typed.
      out.push_back(arg);
      continue;
    }
    // CLI11 gives flags a type size of 0. "--json=true" therefore ends here with "--json: the flag
    // takes no value".
    if (option->get_type_size() == 0) return fail(name + ": the flag takes no value");
    out.push_back(name);
    // With nothing after the '=', this adds an empty word, so the option still has a value and
    // does not take the next argument as its own.
    out.push_back(arg.substr(eq + 1));
  }
  return out;
}

}  // namespace

std::variant<CliArgs, CliExit> parse_cli(const std::string& program, const std::vector<std::string>& args) {
  CLI::App app{"Parlavo - Speech to Text", program};
  // An unknown option or a loose word is a parse error, not a leftover to be ignored.
  app.allow_extras(false);
  CliArgs parsed;
  Declared raw;
  declare(app, parsed, raw);

  auto words = split_joined_values(app, args);
  if (!words) return CliExit{2, "", words.error().message + "\n" + usage(program)};
  // CLI11 takes the arguments in reverse order.
  std::vector<std::string> reversed(words->rbegin(), words->rend());
  // CallForHelp derives from ParseError, so its handler has to come first; behind the other one,
  // --help would end with code 2 on the error output.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return CliExit{0, app.help(), ""};
  } catch (const CLI::ParseError& e) {
    return CliExit{2, "", std::string(e.what()) + "\n" + usage(program)};
  }
  // The counts separate an option that was not given, which stays nullopt, from one given with an
  // empty value.
  if (app.count("--transcribe-file") > 0) parsed.transcribe_file = raw.transcribe_file;
  if (app.count("--model") > 0) parsed.model = raw.model;
  // kUnsigned has already accepted this same text during parsing, so parse_unsigned() yields a
  // number here: "+2" becomes 2.
  if (app.count("--device-index") > 0) parsed.device_index = parse_unsigned(raw.device_index);
  if (app.count("--repeat") > 0) parsed.repeat = parse_unsigned(raw.repeat);
  return parsed;
}

}  // namespace parlavo::shell
