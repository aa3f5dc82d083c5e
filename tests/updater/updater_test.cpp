// Checks and installs against the fake of the maker's service: its release
// manifest and its signed package.

#include <gtest/gtest.h>

#include <sodium.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "commands/type_registry.hpp"
#include "fake_service.hpp"
#include "support/app_fixture.hpp"
#include "support.hpp"
#include "updater/updater.hpp"

namespace parlavo::updater::testing {
namespace {

// One answer to the next GET of `path`, made by `edit`.
fake_service::Rule once(std::string path, const std::function<void(fake_service::Action&)>& edit) {
  fake_service::Rule rule;
  rule.method = "GET";
  rule.path = std::move(path);
  // Runs last and gets only the action, so it can shape the answer but not the method or the path.
  edit(rule.action);
  return rule;
}

class RecordingEvents final : public UpdaterEvents {
 public:
  Status emit_update_state(const std::optional<AvailableUpdate>& found) override {
    // Checks also run on spawned threads, so both lists are filled under the lock.
    std::lock_guard lock(mutex);
    // Kept as JSON text, in which no update reads "null", so a test can compare the whole history
    // as a list of strings.
    states.push_back(to_json(found).dump());
    return {};
  }
  Status emit_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) override {
    std::lock_guard lock(mutex);
    progress.emplace_back(downloaded, total);
    return {};
  }
  std::mutex mutex;
  std::vector<std::string> states;
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
};

class FileMarker final : public RunningMarker {
 public:
  explicit FileMarker(fs::path file) : file_(std::move(file)) {}
  // Removing a marker that is not there is no error.
  void remove() override { fs::remove(file_); }
  // write_file creates the parent folder, so the first write works although crash-reports does not
  // exist yet.
  void write(std::string_view version) override { write_file(file_, version); }

 private:
  fs::path file_;
};

class Notices {
 public:
  void raise(tray::NoticeRequest notice) {
    std::lock_guard lock(mutex_);
    raised_.push_back(std::move(notice));
    changed_.notify_all();
  }
  // Waits for the next notice; none after the limit.
  std::optional<tray::NoticeRequest> next() {
    std::unique_lock lock(mutex_);
    // taken_ counts the notices already handed out. A notice raised before the wait began is
    // returned at once, and each one is returned only once, in the order raised. The limit keeps a
    // lost notice from hanging the test.
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return taken_ < raised_.size(); })) return {};
    return raised_[taken_++];
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    // Counts every notice raised so far, including those next() has already returned.
    return raised_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<tray::NoticeRequest> raised_;
  std::size_t taken_ = 0;
};

std::string public_key_base64() {
  const auto text = read_file(kKeyDir / "parlavo-test.pub");
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The length from libsodium includes a terminating NUL, which must not become part of the key
  // text.
  out.pop_back();
  return out;
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override { start_service("linux-x86_64"); }

  void start_service(std::string platform) {
    // The method is also called a second time within a test, so the earlier service has to go
    // before another one starts on the same data folder.
    service.reset();
    fake_service::Config config;
    config.data_dir = dir.path() / "service";
    // Only the service's platform varies; the updater below always asks for linux-x86_64. Passing
    // another value makes a manifest without an entry for it.
    config.platform = std::move(platform);
    config.stand_in_models = false;
    auto started = fake_service::FakeService::start(config);
    ASSERT_TRUE(started) << started.error().message;
    service = std::move(*started);
    // Every test therefore starts with 9.9.9 on offer to a running 1.0.5, and changes the offer if
    // it needs something else.
    ASSERT_TRUE(service->offer_release("9.9.9", std::nullopt));
    write_file(inst / "parlavo", "old program");
    updater = std::make_shared<Updater>(UpdaterSetup{
        .config = {.release_base = service->base(),
                   .public_key = public_key_base64(),
                   .current_version = "1.0.5",
                   .platform_key = "linux-x86_64",
                   .install_dir = inst,
                   .download_dir = dir.path(),
                   .allow_loopback_http = true,
                   .restart = [this](const fs::path& exe) -> Status {
                     // Read during the call, because the folders are swapped back once it returns;
                     // afterwards the new program is no longer at this path.
                     restarted_with = read_file(exe);
                     // A real restart would replace the test process. Returning an error makes the
                     // updater treat the install as failed, so even the good path ends in
                     // "install_failed".
                     return fail("exec: stopped by the test");
                   }},
        .events = events,
        .raise_notice = [this](tray::NoticeRequest n) { notices.raise(std::move(n)); },
        .marker = std::make_shared<FileMarker>(marker),
        .spawn = [this](std::function<void()> task) {
          // Counted on the caller's thread before the task starts, so a test can read the number
          // right after the call.
          ++spawned;
          // Nothing joins this thread; tests learn that a check has got somewhere by waiting for
          // its notice.
          std::thread(std::move(task)).detach();
        }});
  }

  // The paths below are built from this folder, so it has to come first. The events and notices
  // stand before the updater, whose callbacks use them.
  TempDir dir{"updater"};
  fs::path inst = dir.path() / "inst";
  fs::path marker = dir.path() / "crash-reports/running";
  std::unique_ptr<fake_service::FakeService> service;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  Notices notices;
  std::shared_ptr<Updater> updater;
  // Stays empty as long as the restart was never reached, which the refusing tests rely on.
  std::string restarted_with;
  std::atomic<int> spawned{0};
};

TEST_F(UpdaterTest, CheckStashesWhatItFindsAndSaysSo) {
  const auto found = updater->check();
  ASSERT_TRUE(found) << found.error();
  // Comparing the text also pins the order of the fields, version before notes, and that missing
  // notes appear as null.
  EXPECT_EQ(to_json(*found).dump(), R"({"version":"9.9.9","notes":null})");
  EXPECT_EQ(to_json(updater->pending()).dump(), R"({"version":"9.9.9","notes":null})");

  // A failed check keeps the stash.
  service->load(once("/releases/stable/latest.json", [](auto& a) { a.status = 503; }));
  // The error is a short fixed code; the HTTP status itself does not get through.
  EXPECT_EQ(updater->check(), std::unexpected(std::string("unreachable")));
  EXPECT_TRUE(updater->pending());

  // The running version again: no update, the stash is cleared.
  ASSERT_TRUE(service->offer_release("1.0.5", "notes"));
  // There are two layers here: the outer one tells whether the check worked, the inner one whether
  // it found anything. No update is a success with an empty inside.
  const auto none = updater->check();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(updater->pending());
  // An older version is no update either.
  ASSERT_TRUE(service->offer_release("1.0.4", std::nullopt));
  const auto older = updater->check();
  ASSERT_TRUE(older);
  EXPECT_FALSE(*older);
  // Four checks but three states: the failed one announced nothing, in line with the stash it left
  // alone.
  EXPECT_EQ(events->states, (std::vector<std::string>{R"({"version":"9.9.9","notes":null})", "null", "null"}));
}

TEST_F(UpdaterTest, APackageOutsideHttpsIsNotFetched) {
  // The real signature of the real package, so that the address is the part of this manifest that
  // differs from a good one.
  const auto genuine = read_file(dir.path() / "service/releases/stable/Parlavo_9.9.9.zip.minisig");
  // The setup allows plain http for loopback addresses only, which is how the fake service is
  // reached. This host is not one of them.
  const nlohmann::json manifest{
      {"version", "9.9.9"},
      {"platforms", {{"linux-x86_64", {{"signature", genuine}, {"url", "http://example.org/Parlavo_9.9.9.zip"}}}}}};
  service->load(once("/releases/stable/latest.json", [&](auto& a) {
    a.status = 200;
    a.body = manifest.dump();
  }));
  // The check accepts the manifest and stashes the update; the address is refused only when the
  // install wants to use it.
  ASSERT_TRUE(updater->check());
  EXPECT_EQ(updater->install(), std::unexpected(std::string("install_failed")));
  // The install stopped before the restart, so the old program was never started over.
  EXPECT_TRUE(restarted_with.empty());
  EXPECT_EQ(files_of(inst), (std::map<std::string, std::string>{{"parlavo", "old program"}}));
}

TEST_F(UpdaterTest, TrayChecksRaiseTheNotices) {
  updater->spawn_update_check(true);
  // The check runs on its own thread, so the test waits here before it changes what the service
  // offers.
  auto notice = notices.next();
  ASSERT_TRUE(notice);
  // Compares the whole notice: the version travels as a parameter of the text, and the action lets
  // the user open the update.
  EXPECT_EQ(*notice, (tray::NoticeRequest{"info", "notice.updateAvailableTitle", "", {{"version", "9.9.9"}},
                                          "show_update", "notice.showUpdate"}));

  ASSERT_TRUE(service->offer_release("1.0.5", std::nullopt));
  // Asked for by the user, so finding nothing is answered too.
  updater->spawn_update_check(true);
  notice = notices.next();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->body_key, "notice.updateNoneBody");

  service->load(once("/releases/stable/latest.json", [](auto& a) { a.status = 500; }));
  updater->spawn_update_check(true);
  notice = notices.next();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->level, "warning");
  EXPECT_EQ(notice->title_key, "notice.updateCheckFailedTitle");

  // The start-up check is silent without a find.
  updater->update_check_task(false);
  // The three are the find, the "none" and the failure from above; the last check added nothing.
  EXPECT_EQ(notices.count(), 3u);
}

TEST_F(UpdaterTest, StartUpChecksOnlyWhenEnabledAndRemovesTheKeptFolder) {
  // Planted as if an earlier install had left its old version behind.
  write_file(dir.path() / "inst.old/parlavo", "older program");
  updater->start_up(false);
  EXPECT_EQ(spawned, 0);
  // The folder is removed even with checks switched off, and before start_up returns, since the
  // test does not wait for it.
  EXPECT_FALSE(fs::exists(dir.path() / "inst.old"));
  EXPECT_EQ(files_of(inst), (std::map<std::string, std::string>{{"parlavo", "old program"}}));
  // The spawned count goes from 0 to 1 here, so the disabled start above cannot have started a
  // check late.
  updater->start_up(true);
  EXPECT_EQ(spawned, 1);
  const auto notice = notices.next();  // the start-up check speaks when it finds something
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title_key, "notice.updateAvailableTitle");
}

TEST_F(UpdaterTest, NoPlatformEntry) {
  // Replaces the service and updater made by SetUp. The release is now offered for Windows only,
  // while the updater still looks for linux-x86_64.
  start_service("windows-x86_64");
  EXPECT_EQ(updater->check(), std::unexpected(std::string("no_platform")));
  updater->spawn_update_check(true);
  const auto notice = notices.next();
  ASSERT_TRUE(notice);
  // A missing platform has a text of its own, apart from the notice for a failed check.
  EXPECT_EQ(notice->body_key, "notice.updateNoPlatformBody");
}

TEST_F(UpdaterTest, InstallDownloadsVerifiesSwapsAndRestarts) {
  // Without a Content-Length the updater cannot know the total, so each progress report has to
  // carry none.
  service->load(once("/releases/stable/Parlavo_*", [](auto& a) { a.omit_content_length = true; }));
  ASSERT_TRUE(updater->check());
  // Stands for the marker of the running program, so the test can see what the install leaves of
  // it.
  write_file(marker, "1.0.5");
  const auto installed = updater->install();
  // The test's restart returns, which is a failed install put back.
  EXPECT_EQ(installed, std::unexpected(std::string("install_failed")));
  // The text was read during the restart, so it proves that the new program was in place at that
  // moment.
  EXPECT_TRUE(restarted_with.starts_with("#!/bin/sh\necho \"parlavo 9.9.9\"\n")) << restarted_with;
  EXPECT_EQ(files_of(inst), (std::map<std::string, std::string>{{"parlavo", "old program"}}));
  EXPECT_FALSE(fs::exists(dir.path() / "inst.new"));
  // After the failed restart the marker again names the version that keeps running.
  EXPECT_EQ(read_file(marker), "1.0.5");
  // Must be fatal: back() on an empty vector below would be undefined.
  ASSERT_FALSE(events->progress.empty());
  for (const auto& [downloaded, total] : events->progress) EXPECT_EQ(total, std::nullopt);
  // The last report has to reach the full size of the package, so the end of the download is not
  // left out.
  EXPECT_EQ(events->progress.back().first, fs::file_size(dir.path() / "service/releases/stable/Parlavo_9.9.9.zip"));
  // The stash went with the install.
  EXPECT_FALSE(updater->pending());
  // The failed install has used up the stash, so another attempt needs a new check first. The
  // different error shows that it never got as far as downloading.
  EXPECT_EQ(updater->install(), std::unexpected(std::string("no update was checked")));
}

TEST_F(UpdaterTest, AnOlderGenuinePackageCannotPassAsNew) {
  // The genuine 9.9.8 package and its signature, announced as 9.9.9.
  ASSERT_TRUE(service->offer_release("9.9.8", std::nullopt));
  const auto old_zip = read_file(dir.path() / "service/releases/stable/Parlavo_9.9.8.zip");
  const auto old_sig = read_file(dir.path() / "service/releases/stable/Parlavo_9.9.8.zip.minisig");
  // The address and signature belong together, so the package passes as genuine. Only the
  // announced version disagrees: 9.9.9 in the manifest, 9.9.8 in what was signed.
  nlohmann::json manifest{{"version", "9.9.9"},
                          {"platforms",
                           {{"linux-x86_64",
                             {{"signature", old_sig}, {"url", service->base() + "/releases/stable/Parlavo_9.9.8.zip"}}}}}};
  service->load(once("/releases/stable/latest.json", [&](auto& a) {
    a.status = 200;
    a.body = manifest.dump();
  }));
  service->load(once("/releases/stable/Parlavo_9.9.8.zip", [&](auto& a) {
    a.status = 200;
    a.body = old_zip;
  }));
  // The check compares the announced 9.9.9 with the running 1.0.5 and accepts it; the package
  // itself is first looked at by the install.
  ASSERT_TRUE(updater->check());
  EXPECT_EQ(updater->install(), std::unexpected(std::string("install_failed")));
  EXPECT_TRUE(restarted_with.empty());
  EXPECT_EQ(files_of(inst), (std::map<std::string, std::string>{{"parlavo", "old program"}}));
  EXPECT_FALSE(fs::exists(dir.path() / "inst.new"));
}

// The rows of the command table: the check raises nothing, the stash is read
// by the main window, and an install takes the stash for good.
TEST_F(UpdaterTest, CommandRows) {
  fw::testing::AppFixture f{commands::build_type_registry().command_handler()};
  const auto call = [&](std::string_view name) {
    // Goes through the command handler as the main window's page would, so the registered names
    // and the form of the answers are tested too.
    auto c = f.host->page("main").invoke(name, nlohmann::json::object());
    f.settle();
    return c.outcome();
  };
  // With no updater managed yet, asking for the stash still answers null, whereas a check is
  // rejected.
  EXPECT_EQ(call("updater_pending"), fw::testing::resolved("null"));
  const auto unmanaged = call("updater_check");  // without an updater the row says so
  ASSERT_TRUE(unmanaged);
  EXPECT_EQ(unmanaged->kind, fw::Answer::Kind::Rejected);
  // From here on the commands use the fixture's updater, and with it the fake service.
  f.app->state().manage(updater);
  EXPECT_EQ(call("updater_check"), fw::testing::resolved(R"({"version":"9.9.9","notes":null})"));
  EXPECT_EQ(call("updater_pending"), fw::testing::resolved(R"({"version":"9.9.9","notes":null})"));
  EXPECT_EQ(call("updater_install"), fw::testing::rejected("install_failed"));
  // The rejected install has emptied the stash all the same, as the next call confirms.
  EXPECT_EQ(call("updater_pending"), fw::testing::resolved("null"));
  EXPECT_EQ(call("updater_install"), fw::testing::rejected("no update was checked"));
  // Through the commands, results and failures go back to the page as answers, so no notice may be
  // raised beside them.
  EXPECT_EQ(notices.count(), 0u);
}

}  // namespace
}  // namespace parlavo::updater::testing
