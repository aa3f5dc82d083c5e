// Correction learning end to end: the field watch follows fieldapp's entry
// through the accessibility bus while xdotool corrects a word in it; the
// counters in the history database and the learned replacement follow.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../settings/test_support.hpp"
#include "delivery/fields/field_probes.hpp"
#include "delivery/fields/field_watch.hpp"
#include "managers/history/history_manager.hpp"
#include "managers/history/startup.hpp"
#include "pipeline/word_lists.hpp"
#include "runtime/json.hpp"
#include "settings/settings_store.hpp"
#include "tests/delivery/accessible_focus.hpp"
#include "tests/delivery/desktop_apps.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/support/accessible_bus.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/log_capture.hpp"

namespace parlavo::delivery::field_watch {
namespace {

using test::FieldApp;
using test::FieldKind;
using test::run_tool;

// Passes the real field through and lets the test wait for what the watch
// has read.
class SeenTexts {
 public:
  void add(const std::optional<std::string>& text) {
    std::lock_guard lock(mutex_);
    if (text) texts_.push_back(*text);
    changed_.notify_all();
  }
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return std::find(texts_.begin(), texts_.end(), text) != texts_.end(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

class ObservedField final : public WatchedField {
 public:
  ObservedField(std::unique_ptr<WatchedField> inner, std::shared_ptr<SeenTexts> seen)
      : inner_(std::move(inner)), seen_(std::move(seen)) {}
  std::optional<std::string> read() override {
    auto text = inner_->read();
    seen_->add(text);
    return text;
  }
  bool listen_for_changes(std::shared_ptr<std::atomic<bool>> changed) override {
    return inner_->listen_for_changes(std::move(changed));
  }
  void stop_listening() override { inner_->stop_listening(); }

 private:
  std::unique_ptr<WatchedField> inner_;
  std::shared_ptr<SeenTexts> seen_;
};

class ObservedProber final : public FieldProber {
 public:
  ObservedProber(std::shared_ptr<FieldProber> inner, std::shared_ptr<SeenTexts> seen)
      : inner_(std::move(inner)), seen_(std::move(seen)) {}
  std::unique_ptr<WatchedField> probe(const std::vector<std::string>& exclusions) override {
    auto field = inner_->probe(exclusions);
    if (!field) return nullptr;
    return std::make_unique<ObservedField>(std::move(field), seen_);
  }

 private:
  std::shared_ptr<FieldProber> inner_;
  std::shared_ptr<SeenTexts> seen_;
};

class RecordingEvents final : public history::HistoryEventSink {
 public:
  Status emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex);
    if (!event.starts_with("history-")) sent.push_back(std::string(event) + " " + payload.dump());
    return {};
  }
  std::mutex mutex;
  std::vector<std::string> sent;
};

class FieldWatchOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store->update_settings([](settings::AppSettings& s) { s.correction_learning_enabled = true; }));
    auto created = history::create_history_manager(temp.path(), {{}, {}, store, events});
    ASSERT_TRUE(created) << created.error().message;
    history = *created;
  }

  // Watches the focused field, which holds `pasted` as a paste left it, while
  // the user turns "Kubernetis" into "Kubernetes" and then empties the field
  // (which ends the watch early). `typed` waits until the field holds the
  // corrected text by a way of the test's own, when it has one.
  void watch_one_dictation(const std::string& file_name, const std::function<bool(const std::string&)>& typed = {}) {
    history::NewHistoryEntry entry;
    entry.file_name = file_name;
    entry.transcription_text = pasted;
    ASSERT_TRUE(history->save_entry(entry));
    ASSERT_TRUE(test::accessible_focus_shows(bus, pasted));

    auto seen = std::make_shared<SeenTexts>();
    FieldWatchServices services;
    services.fields = std::make_shared<ObservedProber>(std::make_shared<fields::AccessibleFieldProber>(bus), seen);
    services.settings = store;
    services.history = history;
    services.learning = {store, [&] { return &lexicons.dictionary_lexicons(); }, {}, events};
    FieldWatcher watcher(services);
    std::jthread watch([&] { watcher.run({pasted, file_name}); });

    ASSERT_TRUE(seen->wait_for(pasted, std::chrono::seconds(10))) << "the watch never read the field";
    // 'i' of "Kubernetis" becomes 'e': the caret goes before "s today".
    std::vector<std::string> keys{"xdotool", "key", "--delay", "20", "ctrl+End"};
    for (int i = 0; i < 7; ++i) keys.push_back("Left");
    keys.insert(keys.end(), {"BackSpace", "e"});
    ASSERT_EQ(run_tool(keys), 0);
    const std::string corrected = "deploy to Kubernetes today";
    if (typed) {
      ASSERT_TRUE(typed(corrected));
    }
    ASSERT_TRUE(seen->wait_for(corrected, std::chrono::seconds(10)))
        << "in front: " << test::run_tool_output({"xdotool", "getactivewindow", "getwindowname"}).out;
    ASSERT_EQ(run_tool({"xdotool", "key", "ctrl+a", "BackSpace"}), 0);
    watch.join();
  }

  int pair_seen() {
    auto connection = history->open_connection();
    auto stmt = connection->prepare(
        "SELECT seen FROM correction_pairs WHERE spoken = 'Kubernetis' AND written = 'Kubernetes'");
    return stmt->step().value_or(false) ? stmt->integer("seen").value_or(-1) : 0;
  }

  std::optional<std::string> extent(const char* file_name) {
    auto connection = history->open_connection();
    auto stmt = connection->prepare("SELECT correction_extent FROM transcription_history WHERE file_name = ?1");
    stmt->bind(1, std::string_view(file_name));
    return stmt->step().value_or(false) ? stmt->optional_text("correction_extent").value_or(std::nullopt)
                                        : std::nullopt;
  }

  // The debug lines say, when a watch never starts, whether its search for
  // the focused field gave up.
  parlavo::testing::LogCapture captured;
  settings::testing::TempDir temp;
  std::shared_ptr<settings::SettingsStore> store =
      std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{temp.path(), {}});
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<history::HistoryManager> history;
  pipeline::LexiconStore lexicons;
  std::shared_ptr<platform::atspi::DesktopFields> bus = test::bus_fields();
  const std::string pasted = "deploy to Kubernetis today";
};

TEST_F(FieldWatchOnTheDesktop, CorrectionInTheFieldIsCountedAndLearnedAtTheThreshold) {
  PARLAVO_REQUIRE_DESKTOP();
  auto in_fieldapp = [&](const char* file_name) {
    auto app = FieldApp::start({.kind = FieldKind::entry, .text = pasted});
    ASSERT_TRUE(app) << app.error().message;
    watch_one_dictation(file_name, [&](const std::string& text) { return (*app)->wait_for_text(text).has_value(); });
  };

  in_fieldapp("first.wav");
  EXPECT_EQ(pair_seen(), 1);
  EXPECT_EQ(extent("first.wav"), "words");
  EXPECT_TRUE(store->get_settings().dictionary_replacements.empty());

  // A second dictation with the same correction, counted the same way.
  ASSERT_EQ(history->count_correction_pair({"Kubernetis", "Kubernetes"}), 2u);
  in_fieldapp("third.wav");
  EXPECT_EQ(pair_seen(), 3);
  const auto replacements = store->get_settings().dictionary_replacements;
  ASSERT_EQ(replacements.size(), 1u);
  EXPECT_EQ(replacements[0].spoken, "Kubernetis");
  EXPECT_EQ(replacements[0].written, "Kubernetes");
  std::lock_guard lock(events->mutex);
  EXPECT_EQ(events->sent,
            std::vector<std::string>{R"(replacement-learned {"spoken":"Kubernetis","written":"Kubernetes"})"});
}

// The same watch in real applications, whose fields the bus's focus events
// name (a web editor's among them, which holds its text in a paragraph of
// its own): the watch starts and counts the user's correction.
class FieldWatchInAnApplication : public FieldWatchOnTheDesktop,
                                  public ::testing::WithParamInterface<test::DesktopAppKind> {};

TEST_P(FieldWatchInAnApplication, CountsTheCorrection) {
  PARLAVO_REQUIRE_DESKTOP();
  auto app = test::DesktopApp::start(GetParam(), temp.path() / "app", pasted);
  ASSERT_TRUE(app) << test::desktop_app_name(GetParam()) << " did not come up (scripts/packages/field-apps.txt)";
  watch_one_dictation("first.wav");
  EXPECT_EQ(pair_seen(), 1);
  EXPECT_EQ(extent("first.wav"), "words");
}

INSTANTIATE_TEST_SUITE_P(Apps, FieldWatchInAnApplication,
                         ::testing::Values(test::DesktopAppKind::gedit, test::DesktopAppKind::firefox,
                                           test::DesktopAppKind::firefox_editor),
                         [](const auto& info) -> std::string {
                           switch (info.param) {
                             case test::DesktopAppKind::gedit: return "gedit";
                             case test::DesktopAppKind::firefox: return "firefox";
                             default: return "firefox_editor";
                           }
                         });

}  // namespace
}  // namespace parlavo::delivery::field_watch
