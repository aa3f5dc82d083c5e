// Model downloads against the fake service's release files: resume, checksums,
// progress, cancellation, and the faults a real server or network shows.

#include <future>
#include <thread>

#include "support.hpp"

namespace parlavo::model::testing {
namespace {

using namespace std::chrono_literals;
using Faults = fake_service::ReleaseFaults;
using fake_service::Redirect;

// Large enough for the break points the tests use, such as 50000, 70000 and 100000. The expected
// progress events spell the number out, so they have to change with it.
constexpr std::size_t kSize = 200000;

// Starts each test with the light tier published and a manager with nothing downloaded. Tests set
// faults on the server, run a download to its end or in the background, and then compare files,
// events, log lines and the server's journal.
class DownloadTest : public ModelsTest {
 protected:
  void SetUp() override {
    ModelsTest::SetUp();
    content_ = publish(Tier::Light, kSize);
    manager_ = make_manager();
  }

  Status download() { return manager_->download_model("tier-light"); }
  // The future of std::async waits in its destructor, so a test that leaves early on a failed
  // assertion still lets the download end before the fixture is torn down.
  std::future<Status> start_download() {
    return std::async(std::launch::async, [this] { return download(); });
  }
  ModelInfo light() const { return *manager_->get_model_info("tier-light"); }
  // Begins with default faults, so a call replaces whatever was set before, and a change that does
  // nothing makes the server healthy again.
  void set_faults(const std::function<void(Faults&)>& change) {
    Faults faults;
    change(faults);
    server_->set_release_faults(faults);
  }
  std::vector<std::optional<std::string>> file_ranges() const {
    std::vector<std::optional<std::string>> ranges;
    for (const auto& request : server_->journal()) {
      // The suffix leaves out the checksum requests, which end in .sha256. An empty entry stands
      // for a request without a Range header.
      if (request.target.ends_with(".gguf")) ranges.push_back(request.header("Range"));
    }
    return ranges;
  }
  // The partial file holds `offset` bytes: a healthy server finishes it from
  // there.
  void expect_resumes_from(std::uint64_t offset) {
    EXPECT_EQ(fs::file_size(partial_path(Tier::Light)), offset);
    // The faults go first and the held answer is freed after them; with the fault still set, the
    // new download would run into the same stall.
    set_faults([](Faults&) {});
    server_->release("stall");
    ASSERT_TRUE(download());
    expect_installed();
    EXPECT_EQ(file_ranges().back(), "bytes=" + std::to_string(offset) + "-");
  }
  // The end state of a successful download: the published content under the final name, no partial
  // file, a recorded checksum that fits the file, and flags that agree with the disk.
  void expect_installed() {
    EXPECT_EQ(read_text(final_path(Tier::Light)), content_);
    EXPECT_FALSE(fs::exists(partial_path(Tier::Light)));
    // The engine checks the file against the checksum it passed here.
    const auto recorded = model_checksum::read_recorded_checksum(final_path(Tier::Light));
    ASSERT_TRUE(recorded) << recorded.error().message;
    EXPECT_EQ(*recorded, sha256_file(final_path(Tier::Light)).value());
    const auto entry = light();
    EXPECT_TRUE(entry.is_downloaded);
    EXPECT_FALSE(entry.is_downloading);
    EXPECT_EQ(entry.partial_size, 0U);
  }

  std::string content_;
  std::shared_ptr<ModelManager> manager_;
};

TEST_F(DownloadTest, AFreshDownloadIsVerifiedInstalledAndReportedInOrder) {
  // Left by an earlier file of the same name.
  write_text(model_checksum::recorded_checksum_path(final_path(Tier::Light)), std::string(64, 'a') + "\n");
  ASSERT_TRUE(download());
  // Also proves that the planted checksum of 64 a's was replaced, since the recorded value is
  // compared with the hash of the installed file.
  expect_installed();
  EXPECT_EQ(events_.milestones(), (std::vector<std::string>{std::string(kVerificationStartedEvent),
                                                            std::string(kVerificationCompletedEvent),
                                                            std::string(kDownloadCompleteEvent)}));
  EXPECT_EQ(events_.named(kDownloadCompleteEvent).front().payload, "tier-light");
  const auto progress = events_.named(kDownloadProgressEvent);
  // One event at 0 and one at the full size are due even when the transfer is too quick for others
  // between them.
  ASSERT_GE(progress.size(), 2U);
  EXPECT_EQ(progress.front().payload.dump(),
            R"({"model_id":"tier-light","downloaded":0,"total":200000,"percentage":0.0})");
  EXPECT_EQ(progress.back().payload.dump(),
            R"({"model_id":"tier-light","downloaded":200000,"total":200000,"percentage":100.0})");
  const auto requests = server_->journal();
  // The checksum is asked for before the model file, so a download that could not be verified
  // never transfers the large file.
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].target, "/releases/models/parlavo-tier-light-1.0.0.gguf.sha256");
  EXPECT_EQ(requests[1].header("Range"), std::nullopt);
  EXPECT_TRUE(log_.contains(kModelLog, spdlog::level::info,
                            "Successfully downloaded model tier-light to " + final_path(Tier::Light).string()));
}

TEST_F(DownloadTest, AnInstalledFileNeedsNoRequestAndDropsAStalePartialFile) {
  // This text is not the published content, and still no checksum is fetched: a file under the
  // final name counts as installed without a new check.
  write_text(final_path(Tier::Light), "installed");
  write_text(partial_path(Tier::Light), "stale");
  ASSERT_TRUE(download());
  EXPECT_FALSE(fs::exists(partial_path(Tier::Light)));
  EXPECT_TRUE(server_->journal().empty());
  EXPECT_TRUE(events_.all().empty());
  EXPECT_TRUE(light().is_downloaded);
}

TEST_F(DownloadTest, APartialFileIsResumedWithARangeRequest) {
  write_text(partial_path(Tier::Light), content_.substr(0, 50000));
  ASSERT_TRUE(download());
  expect_installed();
  EXPECT_EQ(file_ranges(), (std::vector<std::optional<std::string>>{"bytes=50000-"}));
  const auto first = events_.named(kDownloadProgressEvent).front().payload;
  // Progress counts the whole file and not just this transfer: it starts at 50000, and the total
  // is those 50000 bytes plus the 150000 still to come.
  EXPECT_EQ(first["downloaded"], 50000);
  EXPECT_EQ(first["total"], 200000);
  EXPECT_TRUE(log_.contains(kModelLog, spdlog::level::info, "Resuming download of model tier-light from byte 50000"));
}

TEST_F(DownloadTest, AnEmptyPartialFileStartsFromTheBeginningWithoutARange) {
  write_text(partial_path(Tier::Light), "");
  ASSERT_TRUE(download());
  expect_installed();
  // A file of no bytes is handled like a missing one in the request, although the log line below
  // still speaks of resuming from byte 0.
  EXPECT_EQ(file_ranges(), (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_TRUE(log_.contains(kModelLog, spdlog::level::info, "Resuming download of model tier-light from byte 0"));
}

TEST_F(DownloadTest, AnswersThatDoNotContinueThePartialFileRestartFromZero) {
  // One way in which a resumed transfer cannot continue: what lies on disk, how the server
  // behaves, and the warning that names the reason.
  struct Case {
    const char* name;
    std::string partial;
    std::function<void(Faults&)> fault;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"range ignored", content_.substr(0, 5000), [](Faults& f) { f.honour_range = false; },
       "Server doesn't support range requests for model tier-light, restarting download"},
      {"range misplaced", content_.substr(0, 5000), [](Faults& f) { f.range_shift = 10; },
       "Server answered another range than byte 5000 for model tier-light, restarting download"},
      // A partial file longer than the served file (the release changed, or
      // the file was damaged) can never be continued: the server refuses
      // every range from its end.
      {"partial file longer than the served file", content_ + "stale tail", [](Faults&) {},
       "Server refused the range from byte 200010 for model tier-light, restarting download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous round installed the file, and with it in place the download would return
    // without a request.
    fs::remove(final_path(Tier::Light));
    write_text(partial_path(Tier::Light), c.partial);
    set_faults(c.fault);
    const auto before = file_ranges().size();
    ASSERT_TRUE(download());
    expect_installed();
    const auto ranges = file_ranges();
    // Each case costs two requests for the model file: one with the range, and one without after
    // the partial file is given up. For the longest partial file the first is "bytes=200010-", the
    // 200000 served bytes plus the 10 of the stale tail.
    ASSERT_EQ(ranges.size(), before + 2);
    EXPECT_EQ(ranges[before], "bytes=" + std::to_string(c.partial.size()) + "-");
    EXPECT_EQ(ranges[before + 1], std::nullopt);
    EXPECT_TRUE(log_.contains(kModelLog, spdlog::level::warn, c.warning));
  }
}

TEST_F(DownloadTest, APartialFileThatIsAlreadyCompleteIsVerifiedAndInstalled) {
  // With all 200000 bytes present nothing is left to fetch, but the file has not been verified
  // yet, so it must still pass the check before it gets its final name.
  write_text(partial_path(Tier::Light), content_);
  ASSERT_TRUE(download());
  expect_installed();
  EXPECT_EQ(events_.milestones().back(), kDownloadCompleteEvent);
}

TEST_F(DownloadTest, WithoutAStatedLengthTheShareIsUnknownUntilTheEnd) {
  // 200000 bytes in pieces of 4096 make 49 pieces, which at 3 ms each take about 147 ms. That is
  // long enough for a progress event between the first and the last.
  set_faults([](Faults& f) {
    f.content_length = false;
    f.piece_size = 4096;
    f.piece_delay = 3ms;
  });
  ASSERT_TRUE(download());
  expect_installed();
  const auto progress = events_.named(kDownloadProgressEvent);
  ASSERT_GE(progress.size(), 3U);
  // Leaves out the last event, the only one that may state a share, because the size is known once
  // the transfer has ended.
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(progress[i].payload["total"], 0);
    EXPECT_EQ(progress[i].payload["percentage"], 0.0);
  }
  EXPECT_EQ(progress.back().payload["percentage"], 100.0);
}

// The size of the whole file cannot be worked out here. If the 50000 bytes on disk were taken for
// the total, the finished file would be reported as 400 percent.
TEST_F(DownloadTest, AResumedAnswerWithoutALengthKeepsItsGoodPartialFile) {
  write_text(partial_path(Tier::Light), content_.substr(0, 50000));
  set_faults([](Faults& f) { f.content_length = false; });
  ASSERT_TRUE(download());
  expect_installed();
  for (const auto& event : events_.named(kDownloadProgressEvent)) {
    EXPECT_LE(event.payload["percentage"].get<double>(), 100.0);
  }
}

TEST_F(DownloadTest, ProgressEventsComeAtMostEveryHundredMilliseconds) {
  // 49 pieces at 8 ms each stretch the transfer to about 390 ms, which leaves room for the four
  // events asked for below.
  set_faults([](Faults& f) {
    f.piece_size = 4096;
    f.piece_delay = 8ms;
  });
  ASSERT_TRUE(download());
  const auto progress = events_.named(kDownloadProgressEvent);
  ASSERT_GE(progress.size(), 4U);
  // The closing event is not held to the interval, since the end of the file may come soon after
  // the event before it.
  for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
    EXPECT_GE(progress[i].at - progress[i - 1].at, 100ms) << "event " << i;
    EXPECT_GE(progress[i].payload["downloaded"], progress[i - 1].payload["downloaded"]);
  }
}

TEST(ChecksumTextTest, TheFirstWordMustBeExactlySixtyFourHexDigits) {
  const std::string digest(64, 'a');
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  EXPECT_EQ(parse_checksum_text(digest), digest);
  EXPECT_EQ(parse_checksum_text(" \t\n" + upper + "  parlavo-tier-light-1.0.0.gguf\n"),
            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  // The ideographic space and the no-break space also separate words, though each takes several
  // bytes in UTF-8.
  EXPECT_EQ(parse_checksum_text("\u3000" + digest + "\u00a0rest"), digest);
  EXPECT_EQ(parse_checksum_text(std::string(63, 'a')), std::nullopt);
  EXPECT_EQ(parse_checksum_text(std::string(65, 'a')), std::nullopt);
  EXPECT_EQ(parse_checksum_text(std::string(63, 'a') + "g"), std::nullopt);
  // Only the first word counts: a well-formed digest behind a word of 63 digits does not rescue
  // the text.
  EXPECT_EQ(parse_checksum_text(std::string(63, 'a') + " " + digest), std::nullopt);
  EXPECT_EQ(parse_checksum_text(""), std::nullopt);
  EXPECT_EQ(parse_checksum_text("   \n"), std::nullopt);
}

TEST_F(DownloadTest, AnUnusableChecksumStopsTheDownloadBeforeItStarts) {
  // A way to spoil the checksum, with the class the user sees and the line the log keeps. The
  // oversized text begins with a well-formed digest, so it is refused for its length of 5064 bytes
  // and not for its words.
  struct Case {
    const char* name;
    std::function<void(Faults&)> fault;
    const char* failure_class;
    std::string log_line;
  };
  const std::vector<Case> cases = {
      {"no checksum word", [](Faults& f) { f.checksum_text = std::string(63, 'a') + " " + std::string(64, 'a'); },
       "checksum_unreadable", "recognition tier 'tier-light': the checksum file holds no checksum"},
      {"redirected", [](Faults& f) { f.redirect = Redirect{}; }, "checksum_unreachable",
       "recognition tier 'tier-light': the checksum answered 302"},
      {"oversized", [](Faults& f) { f.checksum_text = std::string(64, 'a') + std::string(5000, ' '); },
       "checksum_unreachable", "recognition tier 'tier-light': the checksum could not be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_faults(c.fault);
    const auto outcome = download();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message,
              std::string("The download of tier-light cannot be checked and was not started (") + c.failure_class +
                  ").");
    EXPECT_TRUE(log_.contains(kTierLog, spdlog::level::warn, c.log_line));
    // The failure comes before the model file is requested, so there is also no partial file and
    // no running flag left behind.
    EXPECT_EQ(file_requests(Tier::Light), 0U);
    EXPECT_FALSE(fs::exists(partial_path(Tier::Light)));
    EXPECT_FALSE(light().is_downloading);
  }
  fs::remove(release_dir() / "parlavo-tier-light-1.0.0.gguf.sha256");
  // The last case left its oversized text set, which would hide the missing checksum file.
  set_faults([](Faults&) {});
  ASSERT_FALSE(download());
  EXPECT_TRUE(log_.contains(kTierLog, spdlog::level::warn, "recognition tier 'tier-light': the checksum answered 404"));
}

TEST_F(DownloadTest, AChecksumInCapitalsFollowedByTheFileNameIsAccepted) {
  std::string upper = *sha256_file(release_dir() / tier_filename(Tier::Light));
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  set_faults([&](Faults& f) { f.checksum_text = upper + "  parlavo-tier-light-1.0.0.gguf\n"; });
  ASSERT_TRUE(download());
  expect_installed();
}

TEST_F(DownloadTest, AMismatchRemovesThePartialFileAndTheNextDownloadStartsOver) {
  set_faults([](Faults& f) { f.wrong_checksum = true; });
  const auto outcome = download();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Download verification failed for model tier-light: file is corrupt. Please retry.");
  EXPECT_FALSE(fs::exists(partial_path(Tier::Light)));
  EXPECT_FALSE(fs::exists(final_path(Tier::Light)));
  EXPECT_TRUE(log_.mentions("SHA256 mismatch for model tier-light: expected "));
  // Verification starts but never completes, and no completion event follows for the corrupt file.
  EXPECT_EQ(events_.milestones(), std::vector<std::string>{std::string(kVerificationStartedEvent)});

  set_faults([](Faults&) {});
  ASSERT_TRUE(download());
  expect_installed();
  // No range is sent. Had the corrupt bytes been kept, the next download would continue from them
  // and fail the same check again.
  EXPECT_EQ(file_ranges().back(), std::nullopt);
}

TEST_F(DownloadTest, ABrokenTransferKeepsWhatArrivedAndTheNextDownloadResumes) {
  struct Case {
    const char* name;
    std::function<void(Faults&)> fault;
  };
  auto limits = config();
  // Far below the fixture's five seconds, so the stalled case gives up quickly. The limit is part
  // of the manager's configuration, hence the new manager.
  limits.limits.read_timeout = 200ms;
  manager_ = make_manager(limits);
  const std::vector<Case> cases = {
      {"connection dropped", [](Faults& f) { f.drop_after = 70000; }},
      {"stalled beyond the read limit", [](Faults& f) { f.stall_after = 70000; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are cleared, so each case begins with a full request and the break after 70000
    // bytes is also the length of the partial file.
    fs::remove(final_path(Tier::Light));
    fs::remove(partial_path(Tier::Light));
    set_faults(c.fault);
    const auto outcome = download();
    ASSERT_FALSE(outcome);
    EXPECT_FALSE(outcome.error().message.empty());
    EXPECT_FALSE(light().is_downloading);
    expect_resumes_from(70000);
  }
}

TEST_F(DownloadTest, AnErrorStatusFailsWithItsReasonPhrase) {
  // The checksum file stays on the server, so the download gets past the checksum and fails on the
  // model file itself.
  fs::remove(release_dir() / tier_filename(Tier::Light));
  const auto outcome = download();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Failed to download model: HTTP 404 Not Found");
  EXPECT_FALSE(light().is_downloading);
}

TEST_F(DownloadTest, RedirectsAreFollowedTenTimesAndOnlyToAllowedAddresses) {
  // Ten hops are the most that is followed; the same setting with eleven fails below.
  set_faults([](Faults& f) { f.redirect = Redirect{"", 10, false}; });
  ASSERT_TRUE(download());
  expect_installed();

  // Without this the installed file would end the next download before it met a redirect.
  fs::remove(final_path(Tier::Light));
  set_faults([](Faults& f) { f.redirect = Redirect{"", 11, false}; });
  auto outcome = download();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Maximum (10) redirects followed");

  // The fixture permits plain http for loopback only, so a redirect to another http host is
  // refused, even as the first hop.
  set_faults([](Faults& f) { f.redirect = Redirect{"http://192.0.2.1", 1, false}; });
  outcome = download();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message,
            "refusing to fetch http://192.0.2.1/hop/0/releases/models/parlavo-tier-light-1.0.0.gguf: only https addresses "
            "are "
            "allowed");
}

TEST_F(DownloadTest, ACancelDuringTheTransferKeepsThePartialFileForTheNextDownload) {
  set_faults([](Faults& f) { f.stall_after = 100000; });
  auto running = start_download();
  ASSERT_TRUE(server_->wait_for_held("stall", 1, 5s));
  // That the server has sent the bytes does not mean they are on disk, so the file's length is
  // awaited as well before the cancel.
  ASSERT_TRUE(eventually([&] { return size_of(partial_path(Tier::Light)) == 100000; }));
  EXPECT_TRUE(light().is_downloading);
  // A refresh reads the state from the folder, where a running download and an abandoned one both
  // look like a partial file.
  manager_->update_download_status();
  EXPECT_TRUE(light().is_downloading) << "a running download still runs after a refresh";

  manager_->cancel_download("tier-light");
  // The flag falls with the call itself, before the background download has returned.
  EXPECT_FALSE(light().is_downloading);
  // A cancelled download ends as a success and not as an error; the event and the log line tell
  // the two apart.
  ASSERT_TRUE(running.get());
  EXPECT_TRUE(log_.contains(kModelLog, spdlog::level::info, "Download cancelled for: tier-light"));
  EXPECT_FALSE(fs::exists(final_path(Tier::Light)));
  EXPECT_EQ(events_.milestones(), std::vector<std::string>{std::string(kDownloadCancelledEvent)});
  expect_resumes_from(100000);
}

TEST_F(DownloadTest, ACancelWhileTheChecksumIsFetchedStopsTheDownload) {
  // Holds back the answer from its first byte, so the checksum request is the one that stalls.
  set_faults([](Faults& f) { f.stall_after = 0; });
  auto running = start_download();
  ASSERT_TRUE(server_->wait_for_held("stall", 1, 5s));
  manager_->cancel_download("tier-light");
  ASSERT_TRUE(running.get());
  // Released only after the download has returned, which shows that a cancel does not wait for the
  // server.
  server_->release("stall");
  EXPECT_EQ(file_requests(Tier::Light), 0U);
  EXPECT_FALSE(fs::exists(partial_path(Tier::Light)));
  EXPECT_FALSE(fs::exists(final_path(Tier::Light)));
  EXPECT_TRUE(log_.contains(kModelLog, spdlog::level::info, "Download cancelled for: tier-light"));
}

TEST_F(DownloadTest, ASecondDownloadOfTheSameModelSharesTheRunningOne) {
  set_faults([](Faults& f) { f.stall_after = 1000; });
  auto first = start_download();
  ASSERT_TRUE(server_->wait_for_held("stall", 1, 5s));
  auto second = start_download();
  // The log line proves that the second call has joined the first. Releasing the server earlier
  // could let the first finish, and the second would then merely find an installed file.
  ASSERT_TRUE(eventually([&] { return log_.mentions("A download of model tier-light is already running"); }));
  server_->release("stall");
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  expect_installed();
  EXPECT_EQ(file_requests(Tier::Light), 1U);
}

TEST_F(DownloadTest, AnUnknownModelIsRefused) {
  const auto outcome = manager_->download_model("ggml-small");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Model not found: ggml-small");
}

}  // namespace
}  // namespace parlavo::model::testing
