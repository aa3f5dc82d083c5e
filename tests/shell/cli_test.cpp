/*
 * Pins which command lines are accepted, what they store and how a refusal ends. The parser
 * answers with either a filled record or an exit that carries a code and the texts for both output
 * streams. One helper unwraps the record for accepted lines, the other reduces a refusal to its
 * code.
 */
#include "shell/cli.hpp"

#include <gtest/gtest.h>

namespace parlavo::shell {
namespace {

// A refusal is noted as a test failure with the parser's message, and the empty record lets the
// test go on to its comparison instead of ending in the exception of std::get.
CliArgs parse_ok(std::vector<std::string> args) {
  auto result = parse_cli("parlavo", args);
  if (auto* exit = std::get_if<CliExit>(&result)) {
    ADD_FAILURE() << "refused: " << exit->err;
    return {};
  }
  return std::get<CliArgs>(result);
}

// Gives -1 for arguments that were accepted, a value that cannot match the expected exit code 2.
int parse_code(std::vector<std::string> args) {
  auto result = parse_cli("parlavo", args);
  auto* exit = std::get_if<CliExit>(&result);
  return exit ? exit->code : -1;
}

TEST(Cli, NoArgumentsGiveTheEmptyRecord) { EXPECT_EQ(parse_ok({}), CliArgs{}); }

TEST(Cli, TheSpellingsOfTheFileOptionAgree) {
  // Whole records are compared, so a spelling that also touched another field would fail.
  CliArgs expected;
  expected.transcribe_file = "a.wav";
  EXPECT_EQ(parse_ok({"-f", "a.wav"}), expected);
  EXPECT_EQ(parse_ok({"--transcribe-file", "a.wav"}), expected);
  EXPECT_EQ(parse_ok({"--transcribe-file=a.wav"}), expected);
  EXPECT_EQ(parse_ok({"-f=a.wav"}), expected);
  EXPECT_EQ(parse_ok({"-fa.wav"}), expected);
  EXPECT_TRUE(expected.is_headless());
}

TEST(Cli, IntegerValues) {
  EXPECT_EQ(parse_ok({"--device-index", "+2"}).device_index, 2U);
  // Zero passes the parser; the headless run then turns it into a single run.
  EXPECT_EQ(parse_ok({"--repeat", "0"}).repeat, 0U);
  // The largest 64-bit value, 2^64 - 1; one more is among the refused values below.
  EXPECT_EQ(parse_ok({"--repeat=18446744073709551615"}).repeat, 18446744073709551615ULL);
}

TEST(Cli, EveryFlagSetsItsField) {
  // All flags go into one command line, so the parser must also accept odd pairs such as --cancel
  // with --quit.
  auto args = parse_ok({"--start-hidden", "--no-tray", "--toggle-transcription", "--toggle-post-process",
                        "--toggle-command-mode", "--undo-command", "--cancel", "--quit", "--fresh-webview-profile",
                        "--debug", "--list-devices", "--list-models", "--json"});
  EXPECT_TRUE(args.start_hidden && args.no_tray && args.toggle_transcription && args.toggle_post_process &&
              args.toggle_command_mode && args.undo_command && args.cancel && args.quit &&
              args.fresh_webview_profile && args.debug && args.list_devices && args.list_models && args.json);
}

// An empty value given on purpose is stored as a present, empty string and not as a missing model.
TEST(Cli, EmptyModelIsAnEmptyId) { EXPECT_EQ(parse_ok({"--model="}).model, std::string()); }

TEST(Cli, ParseErrorsExitWithTwo) {
  // An empty value is refused for the index and the file though --model allows it, a flag takes no
  // value, and a repeated option is an error rather than the last one winning. Option names are
  // not completed from a prefix, and the bytes ff fe are not valid UTF-8.
  const std::vector<std::vector<std::string>> refused = {
      {"--device-index", "-1"},
      {"--device-index="},
      {"--repeat", "18446744073709551616"},
      {"--repeat", "3x"},
      {"--transcribe-file="},
      {"-f="},
      {"--debug=true"},
      {"--debug", "--debug"},
      {"--model", "a", "--model", "b"},
      {"--bogus"},
      {"--list-dev"},
      {"positional"},
      {"--model", "\xff\xfe"},
  };
  for (const auto& args : refused) EXPECT_EQ(parse_code(args), 2) << args.front();
}

TEST(Cli, HelpListsTheOptionsOnStandardOutput) {
  auto result = parse_cli("/usr/bin/parlavo", {"--help"});
  auto& exit = std::get<CliExit>(result);
  EXPECT_EQ(exit.code, 0);
  EXPECT_NE(exit.out.find("Parlavo - Speech to Text"), std::string::npos);
  EXPECT_NE(exit.out.find("Repeat the transcription N times (best_ms reports the fastest run)"), std::string::npos);
  EXPECT_NE(exit.out.find("-f,--transcribe-file WAV"), std::string::npos) << exit.out;
  // The texts speak of this platform's web views and engine, and no heading
  // names the program's own record of the options.
  for (const char* foreign : {"CliArgs", "WebView2", "whisper", "registry index", "webview_orphans", "window_guard`"}) {
    EXPECT_EQ(exit.out.find(foreign), std::string::npos) << foreign;
  }
  EXPECT_NE(exit.out.find("WebKitGTK"), std::string::npos);
  EXPECT_TRUE(exit.err.empty());
}

}  // namespace
}  // namespace parlavo::shell
