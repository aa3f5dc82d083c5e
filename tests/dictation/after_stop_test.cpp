/*
 * Runs the pipeline that follows the end of a recording against a scripted set of ports, and
 * checks what it delivers, records, reports and leaves on disk. FakePorts answers from public
 * fields that a test sets beforehand, and collects the calls in vectors that the test reads
 * afterwards. The fixture gives each test its own directory, and a test that loops over cases
 * calls SetUp again for a new directory and new ports. Tests about restarts, full disks and
 * damaged databases use the real settings store and history instead, with child processes where a
 * run has to die. The last tests check small helper functions on their own.
 */
#include "dictation/after_stop.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_toolkit/audio/utils.hpp"
#include "dictation/after_stop_ports.hpp"
#include "managers/history/startup.hpp"
#include "notices/notice_center.hpp"
#include "notices/save_failure_notices.hpp"
#include "settings/settings_store.hpp"
#include "tests/notices/virtual_timeline.hpp"
#include "tests/overlay/fake_desktop.hpp"
#include "tests/support/garbled_file.hpp"
#include "tests/support/scoped_tmpfs.hpp"

namespace parlavo::dictation {
namespace {

namespace fs = std::filesystem;
using pipeline::TranscriptionOutput;
using namespace std::chrono_literals;

// Samples per second. Where a case works in milliseconds it uses 16 samples for each.
constexpr std::size_t kRate = 16'000;

// Voiced audio: a tone well above the voiced level in every frame.
std::vector<float> tone(double seconds) {
  std::vector<float> out(static_cast<std::size_t>(seconds * kRate));
  // A step of 0.05 radians gives a period of about 126 samples, roughly 127 Hz, with a peak of
  // 0.2.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0.2F * static_cast<float>(std::sin(i * 0.05));
  return out;
}

// `chars` characters of words that never repeat a phrase.
std::string prose(std::size_t chars) {
  std::string out;
  for (std::size_t i = 0; out.size() < chars; ++i) out += "w" + std::to_string(i) + " ";
  out.resize(chars);
  // A blank at the end could be lost to trimming, and the cases rely on the exact length.
  if (out.back() == ' ') out.back() = 'x';
  return out;
}

// An answer as the service gives it: what sets it apart from an on-device one is the dictation id
// it carries.
TranscriptionOutput hosted(std::string text, std::optional<std::uint64_t> quiet_tail = std::nullopt) {
  TranscriptionOutput out;
  out.text = std::move(text);
  out.dictation_id = "svc-id";
  out.quiet_tail_ms = quiet_tail;
  return out;
}

// No dictation id: the pipeline has to make one itself, which the fake supplies as 43 times the
// letter A.
TranscriptionOutput on_device(std::string text) {
  TranscriptionOutput out;
  out.text = std::move(text);
  return out;
}

// The rest of the application as the pipeline sees it. `cancel_in` names the
// port call during which the user cancels.
class FakePorts : public AfterStopPorts {
 public:
  explicit FakePorts(fs::path dir) : dir_(std::move(dir)) {}

  // Untouched, the fields describe a plain success: three seconds of voice, no streamed or live
  // text, a batch call that hands over to the device, and a device that answers. A test changes
  // just what its case is about.
  std::optional<std::vector<float>> samples = tone(3.0);
  std::optional<std::chrono::nanoseconds> length = 3s;
  std::optional<TranscriptionOutput> streamed;
  BatchAnswer batch = RecogniseOnDevice{};
  LiveAnswer live = NoLiveText{};
  Result<TranscriptionOutput> device = on_device("hello from the device");
  Result<std::vector<float>> rates = std::vector<float>{};
  AfterStopSettings config;
  bool write_fails = false;
  bool delivery_taken = true;
  std::string cancel_in;
  // Names the step that throws, in the same terms as cancel_in: stop, stream, batch, device or
  // post.
  std::string throw_in;

  int batch_calls = 0;
  std::vector<std::optional<std::string>> superseded;  // per batch call
  int released = 0;
  int finished = 0;
  std::vector<Notice> notices;
  std::vector<OverlayState> overlays;
  std::vector<DeliveryRequest> deliveries;
  std::vector<OutcomeRecord> outcomes;
  std::vector<history::NewHistoryEntry> failed_entries;
  std::vector<PostProcessRequest> post_requests;

  std::optional<std::vector<float>> stop_recording(const std::string&, std::uint64_t) override {
    step("stop");
    return samples;
  }
  std::uint64_t cancel_generation() const override { return generation_; }
  std::optional<std::chrono::nanoseconds> recording_length() const override { return length; }
  std::optional<std::string> device_label() const override { return "Desk Mic"; }
  std::optional<std::string> current_app_context() const override { return "editor"; }
  std::optional<TranscriptionOutput> finish_stream() override {
    step("stream");
    return streamed;
  }
  void abandon_stream() override {}
  BatchAnswer transcribe_batch(std::span<const float>, const std::optional<std::string>& supersedes) override {
    // Counted before step, so a call that is cancelled or throws is still seen.
    ++batch_calls;
    superseded.push_back(supersedes);
    step("batch");
    return batch;
  }
  void end_stream_feed() override {}
  LiveAnswer finish_live() override { return live; }
  Result<TranscriptionOutput> transcribe_on_device(std::span<const float>) override {
    step("device");
    return device;
  }
  std::optional<std::string> current_model() const override { return "tier-light"; }
  fs::path recordings_dir() const override { return dir_; }
  // The write is finished before the future is returned, so tests never wait on a background
  // writer.
  std::future<Status> save_wav(fs::path path, std::vector<float> wav) override {
    std::promise<Status> done;
    if (write_fails) {
      // A partly written file, then the failure.
      std::ofstream(path) << "RIFF";
      done.set_value(fail("disk full"));
    } else {
      done.set_value(audio_toolkit::write_wav(path, wav));
    }
    return done.get_future();
  }
  Result<std::vector<float>> thinness_rates(std::size_t) override { return rates; }
  Status save_failed_entry(const history::NewHistoryEntry& entry) override {
    // The entry is noted even when failed_entry_outcome makes the save fail, so a test can tell an
    // attempt from a success.
    failed_entries.push_back(entry);
    return failed_entry_outcome;
  }
  Status failed_entry_outcome;
  AfterStopSettings settings() const override { return config; }
  AfterStopSettings settings_for_outcome() const override { return config; }
  void raise_notice(Notice notice) override { notices.push_back(std::move(notice)); }
  void show_overlay(OverlayState state) override { overlays.push_back(state); }
  void release_overlay() override { ++released; }
  void processing_finished() override { ++finished; }
  std::optional<PostProcessResult> post_process(const PostProcessRequest& request,
                                                const std::function<bool()>& cancelled) override {
    post_requests.push_back(request);
    step("post");
    // A cancel set by the step above is seen here, so the call gives nothing back, as refinement
    // stopped midway would.
    if (cancelled()) return std::nullopt;
    if (refine_answers) return PostProcessResult{"Refined.", "Refined.", "prompt", "svc", 120};
    // Without a refinement the request's text comes back as it was and the other fields stay
    // empty.
    return PostProcessResult{request.text, {}, {}, {}, {}};
  }
  bool deliver(DeliveryRequest request) override {
    deliveries.push_back(std::move(request));
    return delivery_taken;
  }
  void record_outcome(OutcomeRecord record) override { outcomes.push_back(std::move(record)); }
  // As long as a real id, which is 32 bytes in unpadded base64.
  std::string new_dictation_id() override { return std::string(43, 'A'); }
  // A fixed time gives a recording name the tests can predict: parlavo-1700000000000.wav.
  std::int64_t now_unix_ms() const override { return 1'700'000'000'000; }
  void keep_held_back_transcript(std::string text) override { held_back.push_back(std::move(text)); }
  void count_dictation(std::uint64_t speech_ms, bool on_device, bool fallback) override {
    counted.push_back({speech_ms, on_device, fallback});
  }
  void report_on_device_dictation(const std::string& id, const std::string& text, std::optional<std::int64_t> ms,
                                  bool refinement_follows) override {
    reports.push_back({id, text, ms, refinement_follows});
  }
  void withdraw_report(const std::string& id) override { withdrawn.push_back(id); }

  struct Counted {
    std::uint64_t speech_ms;
    bool on_device, fallback;
    bool operator==(const Counted&) const = default;
  };
  struct Reported {
    std::string id, text;
    std::optional<std::int64_t> ms;
    bool refinement_follows;
    bool operator==(const Reported&) const = default;
  };
  std::vector<std::string> held_back;
  std::vector<Counted> counted;
  std::vector<Reported> reports;
  std::vector<std::string> withdrawn;
  bool refine_answers = false;  // post-processing comes back refined

  // Matches on the extension alone, so a partly written recording is counted too, while other
  // files in the directory are not.
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().extension() == ".wav") out.push_back(entry.path());
    return out;
  }
  // Empty both when nothing was delivered and when the delivered text was empty; tests that must
  // tell these apart look at deliveries.
  std::string delivered() const { return deliveries.empty() ? "" : deliveries.back().final_text; }

 private:
  // Raises the generation or throws at the named step. Both names are empty by default and match
  // no step. The generation moves before the port returns its answer, so the pipeline gets a
  // normal answer together with a cancel.
  void step(std::string_view name) {
    if (name == cancel_in) ++generation_;
    if (name == throw_in) throw std::runtime_error("boom");
  }

  fs::path dir_;
  // Equal to the generation passed to the pipeline in these tests; once it has moved on, the
  // dictation counts as cancelled.
  std::uint64_t generation_ = 7;
};

// Holds one directory, one set of ports and the state that successive dictations share. Calling
// SetUp again replaces the first two but not shared_, so a test that depends on a clean shared
// state declares its own.
class AfterStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel test processes out of each other's
    // directories.
    dir_ = fs::temp_directory_path() /
           ("after-stop-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ports_ = std::make_unique<FakePorts>(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs one dictation with generation 7. The ports must be new for each call, because a second
  // run on the same ones would bring the finished count to 2.
  AfterStopEnd run(bool post_process = false) {
    const auto end = run_dictation_pipeline({"transcribe", post_process, 7}, *ports_, shared_);
    // Whatever the end, the coordinator hears of it exactly once.
    EXPECT_EQ(ports_->finished, 1);
    return end;
  }

  fs::path dir_;
  std::unique_ptr<FakePorts> ports_;
  AfterStopShared shared_;
};

TEST_F(AfterStopTest, ThinCaptureNoticeFollowsTheWallLengthAndTheCapture) {
  struct Case {
    const char* name;
    std::chrono::milliseconds wall;
    std::vector<float> samples;
    std::optional<std::string> body;
    std::optional<std::string> percent;
  };
  // The capture is judged from 1500 ms of wall time on: at 1400 ms even pure silence brings no
  // notice. No samples at all give the silent text without a percentage, while 24000 samples of
  // silence give 0 percent.
  const std::vector<Case> cases{
      {"short wall", 1400ms, std::vector<float>(1400 * 16, 0.0F), std::nullopt, std::nullopt},
      {"nothing captured", 1500ms, {}, "notice.thinCaptureSilent", std::nullopt},
      {"silence captured", 1500ms, std::vector<float>(1500 * 16, 0.0F), "notice.thinCapture", "0"},
      {"healthy speech", 1500ms, tone(1.5), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ports_->samples = c.samples;
    ports_->length = c.wall;
    run();
    if (!c.body) {
      // Just the thin-capture title is ruled out, since a case may raise a notice for another
      // reason.
      EXPECT_TRUE(ports_->notices.empty() || ports_->notices[0].title_key != "notice.thinCaptureTitle");
      continue;
    }
    ASSERT_FALSE(ports_->notices.empty());
    const auto& notice = ports_->notices[0];
    EXPECT_EQ(notice.title_key, "notice.thinCaptureTitle");
    EXPECT_EQ(notice.body_key, *c.body);
    EXPECT_EQ(notice.value("device"), "Desk Mic");
    EXPECT_EQ(notice.value("percent"), c.percent);
    // The action has to be present before its id is read on the next line.
    ASSERT_TRUE(notice.action.has_value());
    EXPECT_EQ(notice.action->id, "check_microphone");
  }
}

TEST_F(AfterStopTest, StreamedTextGetsASecondOpinionOnlyWhenItLooksWrong) {
  struct Case {
    const char* name;
    double spoken_seconds;
    std::size_t chars;
    std::optional<std::uint64_t> quiet_tail;
    std::vector<float> stored_rates;
    std::size_t batch_chars;
    bool asked;
    bool batch_used;
  };
  const std::vector<float> median_14{14, 14, 14, 14, 14};
  // The rate is characters per spoken second, and 13 is the line without enough history. 60 over
  // 12 s is 5 and 90 over 12 s is 7.5, both thin. 200 over 20 s is 10: thin against 13, but fine
  // against 0.65 * 14 = 9.1. 300 over 20 s is 15, so there the quiet tail alone decides, and it
  // has to exceed 1500 ms.
  const std::vector<Case> cases{
      {"cut short: 60 chars over 12 s", 12, 60, {}, {}, 100, true, true},
      {"not cut short, thin at the default line", 12, 90, {}, {}, 100, true, true},
      {"200 chars over 20 s with few samples is thin", 20, 200, {}, {}, 250, true, true},
      {"200 chars over 20 s against a median of 14 is fine", 20, 200, {}, median_14, 250, false, false},
      {"quiet tail of 1500 ms", 20, 300, 1500, {}, 400, false, false},
      {"quiet tail of 1501 ms", 20, 300, 1501, {}, 400, true, true},
      {"second opinion of equal length keeps the stream", 12, 60, {}, {}, 60, true, false},
      {"shorter second opinion keeps the stream", 12, 60, {}, {}, 40, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ports_->samples = tone(c.spoken_seconds);
    ports_->length = std::chrono::milliseconds(static_cast<int>(c.spoken_seconds * 1000));
    ports_->streamed = hosted(prose(c.chars), c.quiet_tail);
    ports_->rates = c.stored_rates;
    ports_->batch = [&] {
      // A different letter from the streamed text, so the delivered text shows which answer won.
      // It wins only when it is longer; equal length keeps the stream.
      auto out = hosted(std::string(c.batch_chars, 'b'));
      out.dictation_id = "batch-id";
      return BatchAnswer{out};
    }();
    EXPECT_EQ(run(), AfterStopEnd::Delivered);
    // Without a reason to doubt the streamed text the service is not asked again.
    EXPECT_EQ(ports_->batch_calls, c.asked ? 1 : 0);
    // The second opinion replaces the streamed dictation at the service.
    if (c.asked) {
      EXPECT_EQ(ports_->superseded.at(0), "svc-id");
    }
    EXPECT_EQ(ports_->delivered(), c.batch_used ? std::string(c.batch_chars, 'b') : prose(c.chars));
  }
}

TEST_F(AfterStopTest, UnreadableThinnessSamplesFallBackToTheDefaultLine) {
  ports_->samples = tone(20);
  ports_->length = 20s;
  ports_->streamed = hosted(prose(200));
  // Failing to read the stored rates must not fail the dictation; it is treated like having too
  // few of them.
  ports_->rates = fail("no such table");
  ports_->batch = BatchAnswer{hosted(std::string(300, 'b'))};
  run();
  EXPECT_EQ(ports_->batch_calls, 1);  // rate 10 is below 13
}

TEST_F(AfterStopTest, SnippetTriggerIsUsedUnjudgedAndUnrefined) {
  // 17 characters over 12 seconds is about 1.4 per second, which would count as thin if this were
  // ordinary speech.
  ports_->streamed = hosted("Kind regards, Ana");
  ports_->streamed->snippet = pipeline::SnippetUse{"regards", std::nullopt, false};
  ports_->samples = tone(12);
  ports_->length = 12s;
  run(/*post_process=*/true);
  EXPECT_EQ(ports_->batch_calls, 0);
  ASSERT_EQ(ports_->post_requests.size(), 1U);
  // The post-processing step still runs, but is told not to refine, so the snippet's text arrives
  // word for word.
  EXPECT_FALSE(ports_->post_requests[0].refinement_wanted);
  EXPECT_EQ(ports_->delivered(), "Kind regards, Ana");
}

TEST_F(AfterStopTest, LocalModeGoesToTheDeviceWithoutTheService) {
  ports_->config.hosted_mode = false;
  EXPECT_EQ(run(), AfterStopEnd::Delivered);
  EXPECT_EQ(ports_->batch_calls, 0);
  EXPECT_EQ(ports_->delivered(), "hello from the device");
  ASSERT_EQ(ports_->outcomes.size(), 1U);
  const auto& id = ports_->outcomes[0].dictation_id;
  EXPECT_EQ(id.size(), 43U);
  EXPECT_EQ(ports_->outcomes[0].model_id, "tier-light");
}

TEST_F(AfterStopTest, TheDictionaryTermsReachTheRecordAndAreBuiltOnlyAfterTheHandOff) {
  // A count the ports cannot reach here, so the test also notices if the callback is never called.
  std::size_t deliveries_when_built = 99;
  ports_->config.dictionary_terms = [&] {
    deliveries_when_built = ports_->deliveries.size();
    return std::vector<std::string>{"Parlavo", "Zed"};
  };
  EXPECT_EQ(run(), AfterStopEnd::Delivered);
  // One delivery had already been made when the terms were built, so building them cannot delay
  // the text.
  EXPECT_EQ(deliveries_when_built, 1U);
  ASSERT_EQ(ports_->outcomes.size(), 1U);
  EXPECT_EQ(ports_->outcomes[0].dictionary_terms, (std::vector<std::string>{"Parlavo", "Zed"}));
}

TEST_F(AfterStopTest, HostedAnswerKeepsTheServiceId) {
  ports_->batch = BatchAnswer{hosted("from the service")};
  run();
  EXPECT_EQ(ports_->delivered(), "from the service");
  // The id the service gave is kept, and no new one is made up.
  EXPECT_EQ(ports_->outcomes.at(0).dictation_id, "svc-id");
}

TEST_F(AfterStopTest, TimedOutLiveRecogniserFailsTheDictation) {
  for (const bool history_on : {true, false}) {
    SCOPED_TRACE(history_on ? "history on" : "history off");
    SetUp();
    ports_->config.history_enabled = history_on;
    // The fake's device would answer if asked, so the failure below shows that a timeout does not
    // fall back to it.
    ports_->live = LiveTimedOut{"the live recogniser did not answer"};
    EXPECT_EQ(run(), AfterStopEnd::RecognitionFailed);
    ASSERT_EQ(ports_->notices.size(), 1U);
    EXPECT_EQ(ports_->notices[0].body_key, "errors.transcriptionFailed");
    EXPECT_EQ(ports_->overlays, std::vector<OverlayState>{OverlayState::Failed});
    EXPECT_TRUE(ports_->deliveries.empty());
    EXPECT_EQ(ports_->released, 1);
    if (history_on) {
      ASSERT_EQ(ports_->failed_entries.size(), 1U);
      // The name comes from the fixed clock, and the duration from the default length of three
      // seconds.
      EXPECT_EQ(ports_->failed_entries[0].file_name, "parlavo-1700000000000.wav");
      EXPECT_EQ(ports_->failed_entries[0].transcription_text, "");
      EXPECT_EQ(ports_->failed_entries[0].duration_ms, 3000);
      EXPECT_EQ(ports_->files().size(), 1U);
    } else {
      EXPECT_TRUE(ports_->failed_entries.empty());
      // With history off there is no row to try again from, so the recording goes as well.
      EXPECT_TRUE(ports_->files().empty());
    }
  }
}

// A recording no row names (its row failed, a full disk) goes the same way.
TEST_F(AfterStopTest, FailedRecordingWithoutRetentionLastsUntilTheNextDictationEnds) {
  // Three of the four combinations: the recording outlasts the next dictation only with retention
  // on and its row saved.
  for (const auto& [retention, row_saved] : {std::pair{false, true}, {true, true}, {true, false}}) {
    SCOPED_TRACE(retention ? "retention on" : "retention off");
    SCOPED_TRACE(row_saved ? "row saved" : "row failed");
    SetUp();
    // This object carries the memory of the held recording from the failed dictation to the next
    // one, so both runs must be given the same instance.
    AfterStopShared shared;
    ports_->config.audio_retention_enabled = retention;
    if (!row_saved) ports_->failed_entry_outcome = fail("database or disk is full");
    ports_->device = fail("engine error");
    run_dictation_pipeline({"transcribe", false, 7}, *ports_, shared);
    const auto failed = ports_->files();
    ASSERT_EQ(failed.size(), 1U);  // kept for re-recognition
    FakePorts next(dir_);
    // The next dictation is cancelled at its first step and still clears the held file: any end
    // will do, not just a success. The cancel also keeps it from leaving a recording of its own.
    next.cancel_in = "stop";
    run_dictation_pipeline({"transcribe", false, 7}, next, shared);
    EXPECT_EQ(fs::exists(failed[0]), retention && row_saved);
  }
}

TEST_F(AfterStopTest, LiveTextIsUsedAndAnEmptyOneFallsToTheWholeRecording) {
  ports_->live = on_device("live words");
  run();
  EXPECT_EQ(ports_->delivered(), "live words");
  SetUp();
  // Blanks alone count as no text, so the whole recording is recognised instead of delivering
  // nothing.
  ports_->live = on_device("   ");
  run();
  EXPECT_EQ(ports_->delivered(), "hello from the device");
}

TEST_F(AfterStopTest, InventedTextIsHeldBackAndNothingDelivered) {
  std::string looped;
  // Four repeats of a 42-character phrase give 168 characters of looping text over ten seconds.
  for (int i = 0; i < 4; ++i) looped += "thank you so much for watching this video ";
  ports_->device = on_device(looped);
  ports_->samples = tone(10);
  ports_->length = 10s;
  EXPECT_EQ(run(/*post_process=*/true), AfterStopEnd::HeldBack);
  EXPECT_TRUE(ports_->deliveries.empty());
  // The text is stopped before refinement, although the run asked for it.
  EXPECT_TRUE(ports_->post_requests.empty());
  EXPECT_TRUE(ports_->overlays.empty());
  EXPECT_EQ(ports_->released, 1);
  ASSERT_EQ(ports_->notices.size(), 1U);
  EXPECT_EQ(ports_->notices[0].title_key, "notice.hallucinationTitle");
  EXPECT_EQ(ports_->notices[0].body_key, "notice.hallucinationRepetition");
  EXPECT_EQ(ports_->notices[0].action->id, "insert_held_back_transcript");
  ASSERT_EQ(ports_->outcomes.size(), 1U);
  // The outcome is recorded with an empty final text and the held_back flag, so the dictation
  // leaves a trace without passing as delivered.
  EXPECT_EQ(ports_->outcomes[0].final_text, "");
  EXPECT_TRUE(ports_->outcomes[0].held_back);
  // Kept exactly as recognised, trailing blank included, for the notice's action to insert later.
  EXPECT_EQ(ports_->held_back, std::vector<std::string>{looped});
  EXPECT_TRUE(ports_->reports.empty());  // nothing was delivered, so nothing is reported
  EXPECT_EQ(ports_->counted.size(), 1U);
}

// Every recognised dictation is counted; one recognised on the device is
// reported to the service under its own id, and withdrawn again when the
// service's refinement produced a text (which counts it there).
TEST_F(AfterStopTest, DictationsAreCountedAndOnDeviceOnesReported) {
  struct Case {
    const char* name;
    bool hosted_mode, refinement_enabled, post_process, refined, service_output;
    FakePorts::Counted counted;
    bool reported, refinement_follows, withdrawn;
  };
  // The counted triple is speech length, on device, fallback. Fallback is true just where hosted
  // mode was set and the device answered. A refinement is announced only if both the setting and
  // the dictation ask for it, and the report is withdrawn only when a refined text came back:
  // refinement wanted without an answer keeps its report.
  const Case cases[] = {
      {"local, no refinement", false, false, false, false, false, {3000, true, false}, true, false, false},
      {"hosted setting, device fallback", true, true, false, false, false, {3000, true, true}, true, false, false},
      {"refined on-device text", false, true, true, true, false, {3000, true, false}, true, true, true},
      {"refinement off in settings", false, false, true, false, false, {3000, true, false}, true, false, false},
      {"refinement wanted, no answer", false, true, true, false, false, {3000, true, false}, true, true, false},
      {"recognised by the service", true, true, true, true, true, {3000, false, false}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ports_->config.hosted_mode = c.hosted_mode;
    ports_->config.post_process_enabled = c.refinement_enabled;
    ports_->refine_answers = c.refined;
    if (c.service_output) ports_->batch = hosted("from the service");
    run(c.post_process);
    EXPECT_EQ(ports_->counted, std::vector<FakePorts::Counted>{c.counted});
    if (c.reported) {
      const std::string id(43, 'A');
      const FakePorts::Reported reported{id, "hello from the device", 3000, c.refinement_follows};
      EXPECT_EQ(ports_->reports, std::vector<FakePorts::Reported>{reported});
      EXPECT_EQ(ports_->withdrawn, c.withdrawn ? std::vector<std::string>{id} : std::vector<std::string>{});
      // The report, its withdrawal and the recorded outcome must carry the same id, otherwise the
      // service could not match them.
      EXPECT_EQ(ports_->outcomes.at(0).dictation_id, id);
    } else {
      EXPECT_TRUE(ports_->reports.empty());
      EXPECT_TRUE(ports_->withdrawn.empty());
      EXPECT_EQ(ports_->outcomes.at(0).dictation_id, "svc-id");
    }
  }
}

TEST_F(AfterStopTest, CancelAtEachStepLeavesNoRecordingAndDeliversNothing) {
  struct Case {
    const char* step;
    AfterStopEnd end;
  };
  // The device step is reached because the batch answer hands over to it. The post step runs even
  // though these runs ask for no refinement, so a cancel can still arrive there.
  const std::vector<Case> cases{
      {"stop", AfterStopEnd::CancelledAfterStop},
      {"batch", AfterStopEnd::CancelledBeforeOutput},
      {"device", AfterStopEnd::CancelledBeforeOutput},
      {"post", AfterStopEnd::CancelledDuringPostProcess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    SetUp();
    ports_->cancel_in = c.step;
    EXPECT_EQ(run(), c.end);
    // A recording already written by then must be removed again, whichever step the cancel met.
    EXPECT_TRUE(ports_->files().empty());
    EXPECT_TRUE(ports_->deliveries.empty());
    EXPECT_TRUE(ports_->outcomes.empty());
    EXPECT_EQ(ports_->released, 1);
  }
}

TEST_F(AfterStopTest, CancelAfterAFailedRecognitionKeepsNoRecording) {
  ports_->device = fail("engine error");
  // The device call both fails and is cancelled. The cancel takes precedence: no failure notice is
  // raised and no recording is kept for another try.
  ports_->cancel_in = "device";
  EXPECT_EQ(run(), AfterStopEnd::CancelledBeforeOutput);
  EXPECT_TRUE(ports_->files().empty());
  EXPECT_TRUE(ports_->notices.empty());
}

TEST_F(AfterStopTest, AThrowingStepStillFreesTheCoordinatorAndTheOverlay) {
  ports_->throw_in = "device";
  // The exception still reaches the caller; the overlay is released on the way out.
  EXPECT_THROW(run(), std::runtime_error);
  EXPECT_EQ(ports_->released, 1);
}

TEST_F(AfterStopTest, FailedWavWriteRemovesThePartialFileAndStillDelivers) {
  ports_->write_fails = true;
  EXPECT_EQ(run(), AfterStopEnd::Delivered);
  // The fake leaves a four-byte file before it reports the failure, and that would be listed here
  // if it had not been removed.
  EXPECT_TRUE(ports_->files().empty());
  // The text matters more than its recording: it is delivered, and both records say that no audio
  // was kept.
  EXPECT_FALSE(ports_->deliveries.at(0).audio_kept);
  EXPECT_FALSE(ports_->outcomes.at(0).audio_kept);
}

TEST_F(AfterStopTest, KeptRecordingIsVerifiedAgainstTheSampleCount) {
  run();
  ASSERT_EQ(ports_->files().size(), 1U);
  EXPECT_TRUE(ports_->deliveries.at(0).audio_kept);
  const auto path = ports_->files()[0];
  // Three seconds at 16000 samples per second make the 48000 that the message below reports.
  EXPECT_TRUE(verify_wav(path, 3 * kRate).has_value());
  const auto wrong = verify_wav(path, 5);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message, "WAV sample count mismatch: expected 5, got 48000");
}

// The history's part of the next start, which must need no dialog.
bool next_start(const fs::path& data, std::shared_ptr<settings::SettingsStore> store) {
  struct NoDialog final : history::StartupFailureUi {
    void show_error(std::string_view, std::string_view) override { ADD_FAILURE() << "no dialog expected"; }
    // Does nothing, so a start-up failure shows as a failed expectation instead of ending the test
    // process.
    void exit(int) override {}
  } ui;
  struct NoGrant final : history::AssetScopeGrant {
    Status allow_directory(const fs::path&) override { return {}; }
  } grant;
  return history::start_history(data, {{}, {}, std::move(store), nullptr}, grant, ui) != nullptr;
}

// A dictation killed after its recording is written and before its history
// row is saved leaves the file behind; with audio retention off it was marked
// before it was written, and the next start-up removes it (the user's voice
// must not stay on disk).
TEST_F(AfterStopTest, AKillBetweenTheRecordingAndItsRowLeavesNoRecordingPastTheNextStart) {
  // Dies at the point where the pipeline hands over its outcome. SIGKILL cannot be caught, so no
  // destructor or exit handler gets a chance to tidy up.
  struct KilledBeforeTheRow final : FakePorts {
    using FakePorts::FakePorts;
    void record_outcome(OutcomeRecord) override { ::kill(::getpid(), SIGKILL); }
  };
  const auto data = dir_ / "data";
  auto store = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{data, {}});
  // The next start reads the setting from this store, so the test depends on retention being off
  // there too.
  ASSERT_FALSE(store->get_settings().audio_retention_enabled);
  auto made = history::create_history_manager(data, {{}, {}, store, nullptr});
  ASSERT_TRUE(made) << made.error().message;
  const auto recordings = (*made)->recordings_dir();

  // The kill has to hit a separate process. The child shares the directory but none of the
  // parent's memory, so what it did can be seen only through files.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    KilledBeforeTheRow ports(recordings);
    // Retention is set on the ports as well, because the fake does not read the settings store.
    ports.config.audio_retention_enabled = false;
    AfterStopShared shared;
    run_dictation_pipeline({"transcribe", false, 7}, ports, shared);
    ::_exit(0);  // not reached: the kill comes first
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Requiring the signal rules out a child that ran to its end, whose exit status would be 0.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // Checked before the restart: if the file were missing already, its absence afterwards would
  // prove nothing.
  const auto left = recordings / recording_file_name(1'700'000'000'000);
  ASSERT_TRUE(fs::exists(left)) << "the kill left no recording behind";

  ASSERT_TRUE(next_start(data, store));
  EXPECT_FALSE(fs::exists(left));
}

// With audio retention off a failed dictation's recording stays only while
// the run lasts: after a quit or a kill the next start removes exactly that
// file. One kept while retention was on is not touched.
TEST_F(AfterStopTest, AFailedRecordingHeldAgainstRetentionOffGoesAtTheNextStart) {
  // Lets each dictation have its own time, and with it its own file name, in the shared folder.
  struct FailsAt final : FakePorts {
    FailsAt(fs::path dir, std::int64_t at) : FakePorts(std::move(dir)), at_(at) {}
    std::int64_t now_unix_ms() const override { return at_; }
    std::int64_t at_;
  };
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "kill -9" : "quit");
    const auto data = dir_ / (kill ? "killed" : "quit");
    auto store = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{data, {}});
    // The history object is not kept: creating it is enough to prepare the data folder for the
    // child.
    ASSERT_TRUE(history::create_history_manager(data, {{}, {}, store, nullptr}));
    const auto recordings = data / "recordings";
    const auto kept_while_on = recordings / recording_file_name(1'600'000'000'000);
    const auto failed = recordings / recording_file_name(1'700'000'000'000);

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      {
        // Sits in an inner scope so that a quit runs its destructor at the closing brace, since
        // _exit would skip it. In the other case the kill comes while it is still alive.
        AfterStopShared shared;
        // Two failed dictations in one run: the first with retention on, the second with it off.
        // The older file must survive both the second dictation and the restart.
        for (const auto& [at, retention] :
             {std::pair{1'600'000'000'000, true}, std::pair{1'700'000'000'000, false}}) {
          FailsAt ports(recordings, at);
          ports.config.audio_retention_enabled = retention;
          ports.device = fail("no model loaded");
          run_dictation_pipeline({"transcribe", false, 7}, ports, shared);
        }
        if (kill) ::kill(::getpid(), SIGKILL);
      }  // a quit: the run's objects are destroyed
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (kill) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The recording is still there after an orderly quit as well, so it is the next start that
    // removes it in both cases.
    ASSERT_TRUE(fs::exists(failed)) << "the failed dictation kept no recording";
    ASSERT_TRUE(fs::exists(kept_while_on));

    ASSERT_TRUE(next_start(data, store));
    EXPECT_FALSE(fs::exists(failed));
    EXPECT_TRUE(fs::exists(kept_while_on));
    // The record of what to discard is gone once it has been acted on, so a later start does not
    // act on it again.
    EXPECT_FALSE(fs::exists(recordings / history::kDiscardMarkerName));
  }
}

// The cards of failed writes on the real notice centre, on a time line the
// test moves; what was raised and dismissed is kept in order.
struct SaveCards {
  // The three callbacks raise a card, dismiss one by id and ask whether one is still up. The first
  // two note the call before passing it on to the notice centre.
  explicit SaveCards(const fs::path& data)
      : center(desktop, timeline),
        cards(data, {[this](notices::Notice n) {
                       {
                         // The lock ends before the centre is called, so it is never held while
                         // the centre does its own work.
                         std::lock_guard lock(seen);
                         // A copy is kept, because the notice itself is moved into the centre
                         // below.
                         raised.push_back(n);
                       }
                       center.raise(std::move(n));
                     },
                     [this](std::uint32_t id) {
                       {
                         std::lock_guard lock(seen);
                         dismissed.push_back(id);
                       }
                       center.dismiss_notice(id);
                     },
                     [this](std::uint32_t id) { return center.is_up(id); }}) {
    desktop->set_monitors({overlay::Monitor{"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, true}});
    center.create_notice_overlay();
    center.start();
  }
  // Lets the card on screen run out its life; true once it is taken away.
  bool outlive_the_card_on_screen() {
    // A running total rather than a flag, because wait_for is told how many times the line must
    // have appeared.
    ++hides;
    if (!desktop->wait_for("topmost notice_overlay", shows + 1)) return false;
    ++shows;
    // Time may move only once the centre is waiting on the time line; otherwise the step could
    // come before the wait it is meant to end.
    if (!timeline->wait_parked()) return false;
    timeline->advance(notices::lifetime_of(notices::NoticeLevel::Warning));
    if (!desktop->wait_for("emit hide-notice null", hides)) return false;
    if (!timeline->wait_parked()) return false;
    // The hide has two stages: the page is told to fade, and the window goes after the fade time.
    timeline->advance(notices::kHideFade);
    return desktop->wait_for("hide notice_overlay", hides).has_value();
  }
  // Returns a copy made under the lock, so a test can go through it while more cards are raised.
  std::vector<notices::Notice> raised_cards() {
    std::lock_guard lock(seen);
    return raised;
  }

  // The order of the members matters: the centre is built from the desktop and the time line, and
  // the cards' callbacks use the centre, the lock and the lists. Destruction runs the other way
  // round, so the cards go before anything they call.
  std::shared_ptr<overlay::testing::FakeDesktop> desktop = std::make_shared<overlay::testing::FakeDesktop>();
  std::shared_ptr<notices::testing::VirtualTimeline> timeline = std::make_shared<notices::testing::VirtualTimeline>();
  notices::NoticeCenter center;
  std::mutex seen;
  std::vector<notices::Notice> raised;
  std::vector<std::uint32_t> dismissed;
  notices::SaveFailureNotices cards;
  std::size_t shows = 0, hides = 0;
};

// A data folder that is full or read-only: a failed write of each kind (the
// settings file, a history row, a recording) raises a card that names the
// folder and the fault, nothing more while it is up, and again once it went
// while the writes still fail; nothing written before changes, and the next
// successful write of each kind takes its card down.
TEST_F(AfterStopTest, AFullOrReadOnlyDataFolderRaisesACardPerKindWhileItsWritesFail) {
  const auto data = dir_ / "data";
  // Four MiB fills quickly, and the fault stays inside this mount instead of reaching the
  // machine's own disk.
  parlavo::testing::ScopedTmpfs folder(data, 4 << 20);
  // Mounting needs rights that not every machine grants, so the test is skipped there rather than
  // failed.
  if (!folder.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << folder.why();
  auto store = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{data, {}});
  auto made = history::create_history_manager(data, {{}, {}, store, nullptr});
  ASSERT_TRUE(made) << made.error().message;
  auto history = *made;
  const auto recordings = history->recordings_dir();

  SaveCards cards(data);
  store->watch_writes([&](const Status& s) { cards.cards.write_done(notices::SaveKind::Settings, s); });
  history->watch_row_writes([&](const Status& s) { cards.cards.write_done(notices::SaveKind::HistoryRow, s); });
  // Passes the result of the recording's write on to the cards, as the two watchers above do for
  // settings and rows. The time is given per dictation, so each recording has its own name.
  struct Reporting final : FakePorts {
    Reporting(fs::path dir, notices::SaveFailureNotices& cards, std::int64_t at)
        : FakePorts(std::move(dir)), cards_(cards), at_(at) {}
    void recording_written(const Status& s) override { cards_.write_done(notices::SaveKind::Recording, s); }
    std::int64_t now_unix_ms() const override { return at_; }
    notices::SaveFailureNotices& cards_;
    std::int64_t at_;
  };
  int dictations = 0;
  // One write of each kind; true when all three reached the disk.
  const auto write_each_kind = [&] {
    ++dictations;
    const bool settings_ok = store->update_settings([&](settings::AppSettings& s) {
      // A new value on every call, so there is always a change to write.
      s.selected_microphone = "mic " + std::to_string(dictations);
    }) && store->flush();
    history::NewHistoryEntry entry;
    entry.file_name = recording_file_name(1'700'000'000'000 + dictations);
    entry.transcription_text = "dictation " + std::to_string(dictations);
    const bool row_ok = history->save_entry(entry).has_value();
    Reporting ports(recordings, cards.cards, 1'700'000'000'000 + dictations);
    run_dictation_pipeline({"transcribe", false, 7}, ports, shared_);
    return settings_ok && row_ok && ports.outcomes.at(0).audio_kept;
  };
  // The first round works and leaves the data that the faults must not harm. It is dictation 1, so
  // its recording ends in 001.
  ASSERT_TRUE(write_each_kind());
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto first_recording = recordings / recording_file_name(1'700'000'000'001);
  const auto recording_before = read(first_recording);

  struct Case {
    std::string name, body;
    std::function<void()> break_it, mend_it;
  };
  const auto filler = data / "filler";
  const std::vector<Case> cases = {
      {"full", "notice.cannotSaveFull",
       [&] {
         std::ofstream fill(filler, std::ios::binary);
         const std::string block(64 * 1024, 'x');
         // Writes blocks of 64 KiB until the disk refuses one.
         while (fill.write(block.data(), block.size())) {
         }
       },
       [&] { fs::remove(filler); }},
      {"read-only", "notice.cannotSaveReadOnly", [&] { ASSERT_TRUE(folder.set_read_only(true)); },
       [&] { ASSERT_TRUE(folder.set_read_only(false)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = cards.raised_cards().size();
    const auto settings_before = read(data / "settings_store.json");
    c.break_it();
    EXPECT_FALSE(write_each_kind());
    EXPECT_FALSE(write_each_kind());  // the cards are up: nothing more
    auto raised = cards.raised_cards();
    // Two failing rounds of three kinds are six failures, but just three cards: the second round
    // finds them up.
    ASSERT_EQ(raised.size(), before + 3);
    // The three say the same: one is on screen for them all. Once it went,
    // the next failures raise them again.
    ASSERT_TRUE(cards.outlive_the_card_on_screen());
    EXPECT_FALSE(write_each_kind());
    EXPECT_FALSE(write_each_kind());
    raised = cards.raised_cards();
    // Three more, not six: the cards of the first episode ran out, and again just the first
    // failure of each kind raises one.
    ASSERT_EQ(raised.size(), before + 6);
    for (std::size_t i = before; i < raised.size(); ++i) {
      const auto& card = raised[i];
      EXPECT_EQ(card.level, notices::NoticeLevel::Warning);
      EXPECT_EQ(card.title_key, "notice.cannotSaveTitle");
      EXPECT_EQ(card.body_key, c.body);
      EXPECT_EQ(card.values.at("folder"), data.string());
    }
    // A card that ran out its life was not dismissed, so nothing is listed yet.
    EXPECT_TRUE(cards.dismissed.empty());
    // Compared outside the macro's own equality so that a failure does not print whole file
    // contents.
    EXPECT_TRUE(read(data / "settings_store.json") == settings_before) << "the settings file changed";
    EXPECT_TRUE(read(first_recording) == recording_before) << "the first recording changed";

    c.mend_it();
    EXPECT_TRUE(write_each_kind());
    std::vector<std::uint32_t> ids;
    // Skips the first three, which had already gone: a successful write takes down just the cards
    // still up.
    for (std::size_t i = before + 3; i < raised.size(); ++i) ids.push_back(raised[i].id);
    // The kinds may finish in any order, so both lists are sorted before they are compared.
    std::ranges::sort(ids);
    std::ranges::sort(cards.dismissed);
    EXPECT_EQ(cards.dismissed, ids);
    EXPECT_EQ(cards.raised_cards().size(), before + 6);
    // The dismissal hides the card without its lifetime passing. The count is raised here so that
    // the next case waits for the right number of hides.
    ASSERT_TRUE(cards.desktop->wait_for("emit hide-notice null", ++cards.hides));
    ASSERT_TRUE(cards.timeline->wait_parked());
    cards.timeline->advance(notices::kHideFade);
    ASSERT_TRUE(cards.desktop->wait_for("hide notice_overlay", cards.hides));
    cards.dismissed.clear();
  }
  // The rows written before every fault are all still there.
  auto connection = history->open_connection();
  ASSERT_TRUE(connection);
  auto rows = connection->prepare("SELECT transcription_text FROM transcription_history ORDER BY id");
  std::vector<std::string> texts;
  while (rows->step().value_or(false)) texts.push_back(rows->text("transcription_text").value());
  // Each case makes five rounds, four failing and one good. Round 1 is the healthy start, 2 to 5
  // fail and 6 works, 7 to 10 fail and 11 works.
  EXPECT_EQ(texts, (std::vector<std::string>{"dictation 1", "dictation 6", "dictation 11"}));
}

// A history.db whose pages past the first were garbled while the program
// ran: each dictation's row fails, and the card says the history is not
// being kept, why, and which file to move aside; once per episode while it
// is up, again after it went, and a row that is saved again ends it.
TEST_F(AfterStopTest, AHistoryRowThatFailsInADamagedDatabaseRaisesTheHistoryCard) {
  const auto data = dir_ / "data";
  auto store = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{data, {}});
  auto made = history::create_history_manager(data, {{}, {}, store, nullptr});
  ASSERT_TRUE(made) << made.error().message;
  auto history = *made;
  SaveCards cards(data);
  history->watch_row_writes([&](const Status& s) { cards.cards.write_done(notices::SaveKind::HistoryRow, s); });
  int rows = 0;
  const auto save_row = [&] {
    history::NewHistoryEntry entry;
    entry.file_name = recording_file_name(1'700'000'000'000 + ++rows);
    // Forty rows of 3000 characters are 120000 characters, far more than fits in the first 4096
    // bytes, so the damage is sure to hit stored rows.
    entry.transcription_text = prose(3000);
    return history->save_entry(entry).has_value();
  };
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(save_row());
  const auto db = data / "history.db";
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // A copy of the whole file, taken while it is intact, to end the fault later.
  const auto healthy = read(db);
  parlavo::testing::garble_file_from(db, 4096);

  EXPECT_FALSE(save_row());
  EXPECT_FALSE(save_row());
  auto raised = cards.raised_cards();
  // The second failure falls into the same episode and adds no card.
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].level, notices::NoticeLevel::Warning);
  EXPECT_EQ(raised[0].title_key, "notice.historyNotKeptTitle");
  EXPECT_EQ(raised[0].body_key, "notice.historyNotKept");
  EXPECT_EQ(raised[0].values.at("file"), db.string());
  // SQLite's own text for a corrupt database, passed on unchanged as the reason.
  EXPECT_EQ(raised[0].values.at("reason"), "database disk image is malformed");
  ASSERT_TRUE(cards.outlive_the_card_on_screen());
  EXPECT_FALSE(save_row());
  ASSERT_EQ(cards.raised_cards().size(), 2u);

  // Written over the same file instead of replacing it, so the history's open connection sees the
  // repaired content.
  std::ofstream(db, std::ios::binary | std::ios::trunc) << healthy;
  EXPECT_TRUE(save_row());
  // The first card had run out by itself, so the second is the one to take down.
  EXPECT_EQ(cards.dismissed, std::vector<std::uint32_t>{cards.raised_cards()[1].id});
}

TEST_F(AfterStopTest, EmptyFinalTextIsNotDeliveredButRecorded) {
  ports_->device = on_device("");
  ports_->live = NoLiveText{};
  EXPECT_EQ(run(), AfterStopEnd::NothingToDeliver);
  EXPECT_TRUE(ports_->deliveries.empty());
  EXPECT_EQ(ports_->released, 1);
  // An empty result is still an outcome and gets its record; only the delivery is left out.
  EXPECT_EQ(ports_->outcomes.size(), 1U);
}

TEST_F(AfterStopTest, RefusedMainThreadReleasesTheOverlayAndStillRecords) {
  // The ports note the request but report that it was not taken, so the overlay has to be released
  // by the pipeline itself.
  ports_->delivery_taken = false;
  EXPECT_EQ(run(), AfterStopEnd::DeliveryRefused);
  EXPECT_EQ(ports_->released, 1);
  EXPECT_EQ(ports_->outcomes.size(), 1U);
}

TEST_F(AfterStopTest, TrailingSpaceFollowsPressEnterAndAutoSubmit) {
  struct Case {
    bool press_enter;
    bool method_none;
    bool auto_submit;
    const char* delivered;
  };
  // A blank is added so that the next dictation does not stick to this one. It is left out when
  // Enter follows, whether spoken or from auto-submit. With the paste method set to none
  // auto-submit has no effect, so the last case gets its blank.
  const std::vector<Case> cases{
      {false, false, false, "hello. "},
      {true, false, false, "hello."},
      {false, false, true, "hello."},
      {false, true, true, "hello. "},
  };
  for (const auto& c : cases) {
    SetUp();
    auto out = on_device("hello.");
    out.press_enter = c.press_enter;
    ports_->device = out;
    ports_->config.paste_method_none = c.method_none;
    ports_->config.auto_submit = c.auto_submit;
    run();
    EXPECT_EQ(ports_->deliveries.at(0).text_to_deliver, c.delivered);
  }
}

TEST(AfterStopPieces, ThinnessThresholdIsTwoThirdsOfTheMedianOnceFiveRatesExist) {
  EXPECT_FLOAT_EQ(thinness_threshold({}), 13.0F);
  // Four rates are one too few, so the fixed line of 13 applies whatever their values.
  EXPECT_FLOAT_EQ(thinness_threshold({1, 2, 3, 4}), 13.0F);
  EXPECT_FLOAT_EQ(thinness_threshold({20, 10, 14, 30, 1}), 0.65F * 14.0F);
  EXPECT_FLOAT_EQ(thinness_threshold({20, 10, 14, 30, 1, 16}), 0.65F * 15.0F);
}

TEST(AfterStopPieces, DictationIdIsUrlSafeBase64WithoutPadding) {
  std::vector<std::uint8_t> bytes(32);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 250);
  const auto id = encode_dictation_id(bytes);
  // 32 bytes are 256 bits, which take 43 characters of six bits each when no padding is added.
  EXPECT_EQ(id.size(), 43U);
  EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  // In groups of six bits these bytes read 62, 63, 62, 63, the two values where the URL alphabet
  // has - and _ in place of + and /.
  const std::vector<std::uint8_t> known{0xFB, 0xFF, 0xBF};
  EXPECT_EQ(encode_dictation_id(known), "-_-_");
  EXPECT_EQ(recording_file_name(1'700'000'000'123), "parlavo-1700000000123.wav");
}

TEST(AfterStopPieces, DictionaryTermsKeepOrderAndDropBlanksAndRepeats) {
  settings::AppSettings s;
  // Repeats are exact: a term differing in case or in its blanks is another.
  s.custom_words = {"Parlavo", "  ", " Ana ", "Ana", "Parlavo"};
  // Of a replacement only the written form becomes a term: PL is added, while the second Parlavo
  // is dropped as a repeat.
  s.dictionary_replacements = {{"pee el", "PL", false, settings::ReplacementSource::manual()},
                               {"parla", "Parlavo", false, settings::ReplacementSource::manual()}};
  settings::SharedDictionary team;
  team.words = {"Zed", "PL", "zed"};
  team.replacements = {{"kay", "K8s", false, settings::ReplacementSource::manual()}};
  settings::SharedDictionary other;
  // K8s came from the first team's replacements, Zed from its words and Ana from the user's own
  // list, and the tab is blank, so this dictionary adds nothing but Quo.
  other.words = {"K8s", "\t", "Zed", "Ana"};
  other.replacements = {{"quo", "Quo", false, settings::ReplacementSource::manual()}};
  s.shared_dictionaries = {team, other};
  EXPECT_EQ(dictionary_terms(s),
            (std::vector<std::string>{"Parlavo", " Ana ", "Ana", "PL", "Zed", "zed", "K8s", "Quo"}));
}

}  // namespace
}  // namespace parlavo::dictation
