/*
 * Checks the dialog and opener commands from the page's call to the backend and back. The argument
 * tests call the decoders directly; the command tests build an app with a test double behind
 * DialogService or Opener, invoke as the main page, let the app settle and compare the outcome. A
 * picker's answer arrives later through a callback, so its call stays pending until the double
 * closes it, while a message box is answered at once.
 */
#include "framework/command/dialog_commands.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "framework/services/opener.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace parlavo::fw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Answers message boxes with `answer`; keeps the pickers open until the test
// closes them.
struct ScriptedDialogs : DialogBackend {
  bool answer = true;
  std::vector<MessageBox> boxes;
  std::vector<FileDialogOptions> pickers;
  // The callback of the open picker. There is one slot, so a picker has to be closed before the
  // next one opens, and close_picker needs one to be open.
  PathChosen close;
  bool message(const MessageBox& box) override {
    boxes.push_back(box);
    return answer;
  }
  void pick_file(FileDialogOptions options, PathChosen done) override {
    pickers.push_back(std::move(options));
    close = std::move(done);
  }
  // Goes through pick_file, so save and open pickers land in the same list and close the same way.
  void save_file(FileDialogOptions options, PathChosen done) override { pick_file(std::move(options), std::move(done)); }
  // Closes the open picker; its answer is dropped once given, as a real
  // picker's is (it holds the waiting call, and through it this double).
  void close_picker(std::optional<fs::path> chosen) { std::exchange(close, nullptr)(std::move(chosen)); }
  std::optional<std::optional<fs::path>> last_save_result() const override { return std::nullopt; }
};

// Keeps the revealed paths; the two open calls report success without starting a program.
struct RevealRecorder : Launcher {
  std::vector<fs::path> revealed;
  Status open_uri(const std::string&) override { return {}; }
  Status open_path(const fs::path&) override { return {}; }
  Status reveal(const fs::path& path) override {
    revealed.push_back(path);
    return {};
  }
};

TEST(DialogArguments, TheDefaultPathSplitsIntoFolderAndProposedName) {
  // A folder that exists, because one case expects such a path to become the directory as a whole,
  // with no proposed name split off.
  testing::TempDir dir;
  struct Case {
    json args;
    std::optional<fs::path> directory;
    std::string name;
  };
  // The last part of a path becomes the name and the rest the folder. A bare name leaves the
  // directory unset, and a trailing slash marks the whole path as a folder.
  const std::vector<Case> cases{
      {{{"defaultPath", "/home/user/parlavo-2026-03-01-0930.wav"}}, fs::path("/home/user"), "parlavo-2026-03-01-0930.wav"},
      {{{"defaultPath", "parlavo-2026-03-01-0930.wav"}}, std::nullopt, "parlavo-2026-03-01-0930.wav"},
      {{{"defaultPath", dir.path.string()}}, dir.path, ""},
      {{{"defaultPath", "/home/user/"}}, fs::path("/home/user/"), ""},
      {json::object(), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto options = decode_file_dialog_options(Args("plugin:dialog|save", c.args));
    ASSERT_TRUE(options) << options.error().message;
    EXPECT_EQ(options->directory, c.directory);
    EXPECT_EQ(options->default_name, c.name);
  }
}

TEST(DialogArguments, FiltersAndKindsAreCheckedAndNamedInTheComplaint) {
  // In nlohmann's brace syntax a list of pairs that start with a string becomes an object, other
  // lists an array. The value is one filters key holding an array with one object.
  const json filters = {{"filters", {{{"name", "WAV recording"}, {"extensions", {"wav"}}}}}};
  auto options = decode_file_dialog_options(Args("plugin:dialog|save", filters));
  ASSERT_TRUE(options);
  ASSERT_EQ(options->filters.size(), 1u);
  EXPECT_EQ(options->filters[0].name, "WAV recording");
  EXPECT_EQ(options->filters[0].extensions, std::vector<std::string>{"wav"});

  // The filter lacks its extensions, but the complaint names the command's argument, filters.
  const json missing = {{"filters", {{{"name", "x"}}}}};
  auto no_extensions = decode_file_dialog_options(Args("plugin:dialog|save", missing));
  ASSERT_FALSE(no_extensions);
  EXPECT_TRUE(no_extensions.error().message.starts_with("invalid args `filters` for command `plugin:dialog|save`"))
      << no_extensions.error().message;

  const json shout = {{"message", "?"}, {"kind", "shout"}};
  auto kind = decode_message_box(Args("plugin:dialog|ask", shout), MessageBox::Buttons::YesNo, "Parlavo");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().message, "unknown dialog kind `shout`");
  const json warning = {{"message", "?"}, {"kind", "warning"}};
  // No title is given, so the last argument serves as the default.
  auto untitled = decode_message_box(Args("plugin:dialog|ask", warning), MessageBox::Buttons::YesNo, "Parlavo");
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->title, "Parlavo");
  EXPECT_EQ(untitled->kind, MessageBox::Kind::Warning);
}

TEST(DialogCommands, ThePageWaitsForThePickerAndGetsThePathOrNull) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  testing::AppFixture f({}, [&](AppBuilder& b) { b.service(std::make_shared<DialogService>(dialogs)); });
  // The path is a bare name, so it reaches the picker as the proposed name.
  auto save = f.host->page("main").invoke("plugin:dialog|save", {{"title", "Save"}, {"defaultPath", "take.wav"}});
  // Gives the call time to reach the double before its lists are read; the later settle does the
  // same for the answer on its way back.
  f.settle();
  ASSERT_EQ(dialogs->pickers.size(), 1u);
  EXPECT_EQ(dialogs->pickers[0].default_name, "take.wav");
  // No outcome yet differs from the resolved null that a cancelled picker gives below.
  EXPECT_EQ(save.outcome(), std::nullopt);  // still open
  dialogs->close_picker("/home/user/take \"1\".wav");
  f.settle();
  // Outcomes are compared as JSON text, so the quotes inside the path appear escaped.
  EXPECT_EQ(save.outcome(), testing::resolved(R"("/home/user/take \"1\".wav")"));

  auto open = f.host->page("main").invoke("plugin:dialog|open", json::object());
  f.settle();
  // Closing without a choice is not a failure: the call resolves with null and is not rejected.
  dialogs->close_picker(std::nullopt);
  f.settle();
  EXPECT_EQ(open.outcome(), testing::resolved("null"));
}

TEST(DialogCommands, BoxesAnswerWithTheButtonAndNeedABackend) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  testing::AppFixture f({}, [&](AppBuilder& b) { b.service(std::make_shared<DialogService>(dialogs)); });
  // Set before the call, since message returns the value straight away.
  dialogs->answer = false;
  auto confirm = f.host->page("main").invoke("plugin:dialog|confirm", {{"message", "Delete?"}, {"title", "Parlavo"}});
  auto refused = f.host->page("main").invoke("plugin:dialog|message", {{"title", "no text"}});
  f.settle();
  EXPECT_EQ(confirm.outcome(), testing::resolved("false"));
  EXPECT_EQ(refused.outcome(),
            testing::rejected("invalid args `message` for command `plugin:dialog|message`: missing required key message"));
  // Only the confirm call got this far; the one without a message was rejected while its arguments
  // were decoded.
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].buttons, MessageBox::Buttons::OkCancel);
  EXPECT_EQ(dialogs->boxes[0].text, "Delete?");

  // The service is registered but has no backend, so the command is found and then rejected with
  // its own message.
  testing::AppFixture headless({}, [&](AppBuilder& b) { b.service(std::make_shared<DialogService>()); });
  auto none = headless.host->page("main").invoke("plugin:dialog|save", json::object());
  headless.settle();
  EXPECT_EQ(none.outcome(), testing::rejected("dialogs are not available"));
}

TEST(DialogCommands, RevealGoesToTheLauncher) {
  auto launcher = std::make_shared<RevealRecorder>();
  testing::AppFixture f({}, [&](AppBuilder& b) { b.service(std::make_shared<Opener>(launcher)); });
  auto shown = f.host->page("main").invoke("plugin:opener|reveal_item_in_dir", {{"path", "/home/user/take.wav"}});
  f.settle();
  // Success without a value reaches the page as null.
  EXPECT_EQ(shown.outcome(), testing::resolved("null"));
  // The launcher gets the path of the file itself, not that of its folder.
  EXPECT_EQ(launcher->revealed, std::vector<fs::path>{"/home/user/take.wav"});
}

}  // namespace
}  // namespace parlavo::fw
