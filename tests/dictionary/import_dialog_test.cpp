// The import's file pick through the dispatcher on the fake host: the
// framework's open-file dialog (a scripted one here) opens with the list
// filter only, the file it answers is what the preview reads, and a dialog
// closed without a choice keeps the earlier pick.

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <optional>
#include <vector>

#include "commands/dictionary_install.hpp"
#include "commands/type_registry.hpp"
#include "framework/services/interfaces.hpp"
#include "settings/settings_store.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace parlavo::dictionary_test {
namespace {

namespace fs = std::filesystem;
using fw::testing::rejected;
using fw::testing::resolved;
using nlohmann::json;

// Answers each open-file dialog at once with the next scripted answer, as a
// user who picks (or closes) straight away.
struct ScriptedPicker : fw::DialogBackend {
  std::deque<std::optional<fs::path>> answers;
  std::vector<fw::FileDialogOptions> opened;
  bool message(const fw::MessageBox&) override { return false; }
  void pick_file(fw::FileDialogOptions options, fw::PathChosen done) override {
    opened.push_back(std::move(options));
    auto answer = answers.front();
    answers.pop_front();
    done(std::move(answer));
  }
  void save_file(fw::FileDialogOptions, fw::PathChosen done) override {
    ADD_FAILURE() << "the import opened a save dialog";
    done(std::nullopt);
  }
  std::optional<std::optional<fs::path>> last_save_result() const override { return std::nullopt; }
};

// The dictionary over a real settings store; `picker` null: a run without
// dialogs.
struct ImportApp {
  explicit ImportApp(std::shared_ptr<ScriptedPicker> picker)
      : f(commands::build_type_registry().command_handler(), [picker](fw::AppBuilder& b) {
          b.service(std::make_shared<fw::DialogService>(picker));
        }) {
    settings::SettingsStoreConfig config;
    config.data_dir = data.path;
    f.app->state().manage(std::make_shared<settings::SettingsStore>(std::move(config)));
    commands::start_dictionary(*f.app);
  }
  std::optional<fw::Answer> call(std::string_view name) {
    auto c = f.host->page("main").invoke(name, json::object());
    f.settle();
    return c.outcome();
  }
  fw::testing::TempDir data;
  fw::testing::AppFixture f;
};

fs::path list_file(const fs::path& folder, const std::string& name, const std::string& text) {
  const auto path = folder / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(ImportDialog, TheDialogsAnswerIsWhatThePreviewReadsAndAClosedDialogKeepsIt) {
  fw::testing::TempDir lists;
  auto picker = std::make_shared<ScriptedPicker>();
  picker->answers = {list_file(lists.path, "team.txt", "Zug\n"), std::nullopt};
  ImportApp app(picker);

  EXPECT_EQ(app.call("choose_dictionary_import_file"), resolved("true"));
  ASSERT_EQ(picker->opened.size(), 1u);
  const auto& options = picker->opened[0];
  EXPECT_EQ(options.title, "");
  EXPECT_EQ(options.directory, std::nullopt);
  EXPECT_EQ(options.default_name, "");
  ASSERT_EQ(options.filters.size(), 1u);
  EXPECT_EQ(options.filters[0].name, "Wortliste");
  EXPECT_EQ(options.filters[0].extensions, (std::vector<std::string>{"csv", "tsv", "txt"}));
  const std::string preview =
      R"({"file":"team.txt","replacements":[],"words":[{"line":1,"word":"Zug"}],"rejected":[]})";
  EXPECT_EQ(app.call("preview_dictionary_import"), resolved(preview));

  // Closed without a choice: false, and the earlier file is still the one.
  EXPECT_EQ(app.call("choose_dictionary_import_file"), resolved("false"));
  EXPECT_EQ(picker->opened.size(), 2u);
  EXPECT_EQ(app.call("preview_dictionary_import"), resolved(preview));
}

TEST(ImportDialog, WithoutAFileDialogThePickFails) {
  ImportApp headless(nullptr);
  EXPECT_EQ(headless.call("choose_dictionary_import_file"),
            rejected("could not resolve the picked path: no file dialog"));
}

}  // namespace
}  // namespace parlavo::dictionary_test
