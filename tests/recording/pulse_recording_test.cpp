/*
 * Runs the recording manager against a PulseAudio server that the fixture starts for each of its
 * tests, and checks mutes, volumes and streams by asking the server as well as the manager. Sound
 * goes into a pipe source, is captured by the manager, and comes back both from stop_recording()
 * and through the live feed, which the tests poll to learn how much has arrived. Some tests freeze
 * the server, unplug the microphone, or start child processes that record or listen. The server
 * has to be running before a manager is built and has to outlast it.
 */
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cmath>
#include <future>

#include "audio_io/pulse/pulse_endpoint_control.hpp"
#include "audio_io/pulse/pulse_host.hpp"
#include "managers/audio/audio_commands.hpp"
#include "pulse_fixture.hpp"
#include "runtime/executor.hpp"
#include "runtime/resources.hpp"

namespace parlavo::recording {
namespace {

using namespace rectest;

class PulseRecording : public ManagerHarness {
 protected:
  void SetUp() override {
    PARLAVO_REQUIRE_PULSE();
    // Starting the server also points PULSE_SERVER at it, so the host and the endpoint control
    // made later connect to this server and not to the desktop's.
    server_ = std::make_unique<PrivateSoundServer>();
    ASSERT_TRUE(server_->ok()) << "the private sound server did not start";
    // These values have to be set before manager() or services() is used. The 1 s also appears in
    // an expected log line, and the 3 s match the length of the speech made by speech_at().
    timings_.warm_period = 1s;
    timings_.device_watch_period = 300ms;
    timings_.probe_listen = 3s;
  }
  // The manager goes first because its streams are connected to the server. It may be null, when
  // the setup ended early or a test built managers of its own.
  void TearDown() override {
    if (manager_) manager_->shutdown();
    manager_.reset();
    server_.reset();
  }

  // Swaps the host and the endpoint control for real PulseAudio ones and keeps a copy of what a
  // recording hands to the live feed.
  RecordingServices services() override {
    auto s = base_services();
    s.host = audio_io::make_pulse_host();
    s.endpoints = audio_io::make_pulse_endpoint_control();
    // The lock pairs with fed() and fed_loud(), which the tests poll while the recording is still
    // going on.
    s.live_feed.push_samples = [this](std::span<const float> kept) {
      std::lock_guard lock(fed_mutex_);
      fed_.insert(fed_.end(), kept.begin(), kept.end());
    };
    return s;
  }
  std::string sink_mute() { return server_->pactl("get-sink-mute @DEFAULT_SINK@"); }
  std::string capture_streams() { return server_->pactl("list short source-outputs"); }
  // How many samples the recordings handed to the live feed so far.
  std::size_t fed() {
    std::lock_guard lock(fed_mutex_);
    return fed_.size();
  }
  // How many of them are at least `level` loud.
  std::size_t fed_loud(float level) {
    std::lock_guard lock(fed_mutex_);
    return loud(fed_, level);
  }
  static std::size_t loud(std::span<const float> samples, float level) {
    return static_cast<std::size_t>(std::ranges::count_if(samples, [level](float s) { return std::abs(s) >= level; }));
  }

  std::unique_ptr<PrivateSoundServer> server_;
  std::mutex fed_mutex_;
  std::vector<float> fed_;
};

TEST_F(PulseRecording, ADictationHandsBackTheSpeechAt16kHzWithTheSpeakersMutedMeanwhile) {
  change_settings([](auto& s) {
    // The list leaves out the "2- " of the device's name on purpose; the log line at the end shows
    // that the two still match.
    s.microphone_priority = {"Pipe Mic"};
    s.mute_while_recording = true;
  });
  auto& m = manager();
  ASSERT_EQ(sink_mute(), "Mute: no");
  ASSERT_TRUE(m.try_start_recording("transcribe", 1));
  // The test does not ask for the mute itself. It follows from this feedback sequence at a time of
  // its own, hence the polling below.
  m.start_feedback_sequence(FeedbackForm::Delayed);
  const auto speech = speech_48k();
  server_->mic().play(speech);
  ASSERT_TRUE(wait_until([&] { return sink_mute() == "Mute: yes"; }));
  // The recording has kept most of the speech (the detector drops some of
  // its pauses).
  const std::size_t speech_16k = speech.size() / 3;
  // speech_48k() makes three samples out of each one it reads, so a third of its length is the
  // length at 16 kHz. The factor 6 comes before the division because 6 / 10 alone would be 0 in
  // integers.
  ASSERT_TRUE(wait_until([&] { return fed() >= speech_16k * 6 / 10; }, 10s));

  const auto generation = m.operation_generation();
  // The mute is taken off while the recording is still running, so the check that follows does not
  // depend on the stop.
  m.remove_mute();
  EXPECT_EQ(sink_mute(), "Mute: no");
  auto samples = m.stop_recording("transcribe", generation);
  ASSERT_TRUE(samples);
  const double speech_seconds = static_cast<double>(speech.size()) / 48000.0;
  EXPECT_GT(static_cast<double>(samples->size()) / 16000.0, speech_seconds * 0.6) << "the speech is kept";
  // Samples left at 48 kHz would count as three times the duration of the speech. The 1.5 s allow
  // for silence around it.
  EXPECT_LT(static_cast<double>(samples->size()) / 16000.0, speech_seconds + 1.5) << "at 16 kHz";
  EXPECT_GT(audio_test::rms(*samples), 0.02);
  EXPECT_TRUE(logs_.has("Recording on '2- Pipe Mic' — first choice on the list, name matches once the OS enumeration "
                        "prefix is folded away"));
}

TEST_F(PulseRecording, AShortRecordingIsPaddedToOneAndAQuarterSeconds) {
  auto& m = manager();
  ASSERT_TRUE(m.try_start_recording("transcribe", 0));
  // A fifth of a second is 9600 samples at 48 kHz and 3200 at 16 kHz, so waiting for 3000 loud
  // ones means nearly the whole tone has been recorded.
  server_->mic().play(std::vector<float>(48000 / 5, 0.3F));
  ASSERT_TRUE(wait_until([&] { return fed_loud(0.2F) >= 3000; }));
  auto samples = m.stop_recording("transcribe", m.operation_generation());
  ASSERT_TRUE(samples);
  ASSERT_EQ(samples->size(), kPaddedRecordingLength);
  // Where the tone lies depends on how much silence the capture held before
  // it; what matters is that it is kept and the padding follows.
  EXPECT_GE(loud(*samples, 0.01F), 2000u) << "the tone is kept";
  // The sum over the padding must be exactly zero, which captured sound with any signal in it
  // would not give.
  EXPECT_EQ(audio_test::rms(std::span<const float>(*samples).last(2000)), 0.0) << "padded with zeros";
}

// The dictating process of the test below, started as a program of its own:
// records with the speakers muted until it is killed.
TEST(PulseRecordingChild, DISABLED_RecordsWithTheSpeakersMutedUntilKilled) {
  // The variable names the data directory of the parent test. Without it, a run that includes
  // disabled tests skips this one and does not pause for ever.
  const char* data_dir = std::getenv("PARLAVO_TEST_CHILD_DATA");
  if (!data_dir) GTEST_SKIP() << "only run by the crash test";
  RecordingServices s;
  s.host = audio_io::make_pulse_host();
  s.endpoints = audio_io::make_pulse_endpoint_control();
  // Uses the parent's directory, so the marker for the pending mute lands where the parent looks
  // for it after the kill.
  s.settings = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{data_dir, {}});
  auto dictating = std::make_shared<AudioRecordingManager>(s, RecordingTimings{});
  ASSERT_TRUE(dictating->try_start_recording("transcribe", 1));
  dictating->apply_mute();
  // Checked before the line is printed, so the parent kills this process only once the mute is
  // really in place.
  ASSERT_TRUE(dictating->mute_state().applied);
  std::printf("\nMUTED AND RECORDING\n");
  // Standard output is a pipe here and therefore buffered in blocks. Unflushed text would never
  // reach the parent, which waits for it.
  std::fflush(stdout);
  ::pause();
}

TEST_F(PulseRecording, ASpeakerMuteLeftByAKilledProcessIsTakenBackAtTheNextStart) {
  change_settings([](auto& s) { s.mute_while_recording = true; });
  // The child reads its settings from disk, so the changed one has to be written before it starts.
  ASSERT_TRUE(store_->flush());
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // The child runs this program again and does not carry on after the fork, where only the calling
  // thread would exist. It inherits PULSE_SERVER and so mutes the speakers of this test's server.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::setenv("PARLAVO_TEST_CHILD_DATA", data_dir().c_str(), 1);
    ::execl("/proc/self/exe", "dictating", "--gtest_also_run_disabled_tests",
            "--gtest_filter=PulseRecordingChild.DISABLED_RecordsWithTheSpeakersMutedUntilKilled",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string said;
  char buffer[256];
  // The line may arrive in pieces, so the search covers everything read so far. The parent has
  // closed its own write end, so a child that dies early makes read() return 0 and ends the loop.
  while (said.find("MUTED AND RECORDING") == std::string::npos) {
    const auto n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_NE(said.find("MUTED AND RECORDING"), std::string::npos) << said;
  EXPECT_EQ(sink_mute(), "Mute: yes");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(out[0]);
  // SIGKILL leaves the child no chance to clean up, and it has been reaped by now, so the mute is
  // what the next start would find.
  EXPECT_EQ(sink_mute(), "Mute: yes") << "nobody took the mute back";

  // A new store reads what the killed process left on disk, as a restarted program would; store_
  // was loaded before the marker existed.
  auto next_start = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{data_dir(), {}});
  // The false says that the output was not muted before the recording, so recovery has to unmute
  // it. Clearing the marker afterwards keeps a later start from doing so again.
  ASSERT_EQ(next_start->get_settings().pending_mute_restore, (settings::PendingMuteRestore{false}));
  auto endpoints = audio_io::make_pulse_endpoint_control();
  plan_mute_recovery(*next_start, *endpoints);
  EXPECT_TRUE(logs_.has("warning|parlavo_app_lib::managers::audio|The last run ended while its recording mute was "
                        "still applied; unmuting the default output again (marker: PendingMuteRestore { previous_muted: false })"));
  EXPECT_EQ(sink_mute(), "Mute: no");
  EXPECT_FALSE(next_start->get_settings().pending_mute_restore);
}

TEST_F(PulseRecording, TheWarmStreamClosesAfterItsPeriodWhileAlwaysOnKeepsIt) {
  auto& m = manager();
  ASSERT_TRUE(m.try_start_recording("transcribe", 1));
  ASSERT_TRUE(m.stop_recording("transcribe", m.operation_generation()));
  // This has to be asked within the warm period of 1 s, hence directly after the stop.
  EXPECT_FALSE(capture_streams().empty()) << "warm after the dictation";
  EXPECT_TRUE(wait_until([&] { return capture_streams().empty(); }, 3s));
  EXPECT_TRUE(logs_.has("Closing the warm microphone stream after 1s without a dictation"));

  change_settings([](auto& s) { s.always_on_microphone = true; });
  ASSERT_TRUE(m.apply_microphone_mode());
  ASSERT_TRUE(m.try_start_recording("transcribe", 1));
  ASSERT_TRUE(m.stop_recording("transcribe", m.operation_generation()));
  // Longer than the warm period, so a stream kept only for that period would be gone by now.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(capture_streams().empty()) << "always on";
}

TEST_F(PulseRecording, TheDeviceWatchMovesTheStreamToANewlyLoadedPreferredSource) {
  // "Headset" does not exist yet, so the stream starts on the second choice and has something
  // better to move to.
  auto& m = watched_always_on_stream({"Headset", "Pipe Mic"});
  ASSERT_EQ(m.stream_device(), "2- Pipe Mic");
  ASSERT_TRUE(server_->add_microphone("hs", "Headset"));
  ASSERT_TRUE(wait_until([&] { return logs_.has("The microphone stream now records on 'Headset'"); }, 5s));
  EXPECT_TRUE(logs_.has("info|parlavo_app_lib::managers::audio|Moving the microphone stream from '2- Pipe Mic' to "
                        "'Headset'"));
  // The capture stream's second column is the index of its source.
  const auto sources = server_->pactl("list short sources");
  // The columns are separated by tabs, so this matches only a whole name column and not "hs"
  // inside another name.
  const auto at = sources.find("\ths\t");
  ASSERT_NE(at, std::string::npos) << sources;
  // The index stands at the start of the line. For a line "3", tab, "hs" it is cut out as "3".
  // When no line break comes before the match, it is the first line and starts at 0.
  const auto line_start = sources.rfind('\n', at);
  const auto headset_index = sources.substr(line_start == std::string::npos ? 0 : line_start + 1,
                                            at - (line_start == std::string::npos ? 0 : line_start + 1));
  const auto streams = capture_streams();
  // With a tab on both sides, index 3 does not match a 13.
  EXPECT_NE(streams.find("\t" + headset_index + "\t"), std::string::npos) << streams << " / headset " << headset_index;
}

TEST_F(PulseRecording, ADroppedInputLevelIsHealedUnlessAnotherProgramRecords) {
  change_settings([](auto& s) { s.last_known_input_levels["2- Pipe Mic"] = 75.0F; });
  auto& m = manager();
  ASSERT_TRUE(server_->pactl("set-source-volume mic 30%").empty());
  // The check is called directly, so its result can be read from the server as soon as it returns.
  m.input_levels().watch_input_level("2- Pipe Mic");
  EXPECT_NE(server_->pactl("get-source-volume mic").find("75%"), std::string::npos);
  ASSERT_FALSE(notices().empty());
  // The notice offers the way back: its undo carries the 30 % found before the repair, not the 75
  // % that were set.
  ASSERT_TRUE(notices().back().undo);
  EXPECT_EQ(notices().back().undo->device, "2- Pipe Mic");
  EXPECT_NEAR(notices().back().undo->percent, 30.0F, 0.01F);
  EXPECT_TRUE(logs_.has("Input level of '2- Pipe Mic' had dropped to 30%; put it back to 75%"));

  ASSERT_TRUE(server_->pactl("set-source-volume mic 30%").empty());
  // A separate program records from the same source. Its settings of the level may be deliberate,
  // so the repair has to stand back.
  const pid_t recorder = ::fork();
  if (recorder == 0) {
    ::execlp("parec", "parec", "-d", "mic", "--raw", "--file-format=wav", "/dev/null", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The manager has not opened a stream in this test, so the first one the server lists belongs to
  // parec.
  ASSERT_TRUE(wait_until([&] { return !capture_streams().empty(); }));
  m.input_levels().watch_input_level("2- Pipe Mic");
  ::kill(recorder, SIGTERM);
  ::waitpid(recorder, nullptr, 0);
  EXPECT_NE(server_->pactl("get-source-volume mic").find("30%"), std::string::npos) << "nothing is touched";
  EXPECT_EQ(notices().back().body_key, "notice.micLevelDriftBusy");
}

TEST_F(PulseRecording, AHungSoundServerCostsABoundedWaitAndThePartsErrors) {
  audio_io::pulse::PulseOptions options;
  // Each request may wait half a second. The four below then take about 2 s, which leaves room
  // under the 4 s allowed.
  options.timeout = 500ms;
  auto endpoints = audio_io::make_pulse_endpoint_control(options);
  InputLevelCare care(endpoints, store_, {});
  server_->freeze(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(care.read_input_level("2- Pipe Mic"));
  auto written = care.write_input_level("2- Pipe Mic", 75);
  EXPECT_FALSE(endpoints->default_output_mute());
  EXPECT_FALSE(endpoints->set_default_output_mute(true));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The server has to run again before sink_mute() asks it, as pactl would get no answer either.
  server_->freeze(false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "No volume control for input device '2- Pipe Mic'");
  EXPECT_LT(waited, 4s) << "four calls, each bounded";
  // A mute that was reported as failed must not take effect later, when the server goes on.
  EXPECT_EQ(sink_mute(), "Mute: no");
}

TEST_F(PulseRecording, AWarmStreamWhoseMicrophoneIsUnpluggedIsClosedAndTheReturningMicrophoneRecordsAfresh) {
  auto& m = manager();
  ASSERT_TRUE(m.try_start_recording("transcribe", 0));
  ASSERT_TRUE(m.stop_recording("transcribe", m.operation_generation()));
  ASSERT_TRUE(m.is_stream_open()) << "warm after the dictation";

  ASSERT_TRUE(server_->unplug("mic"));
  // The warm period of 1 s could close this stream as well, so the log line that follows is what
  // shows that the loss of the device was the reason.
  ASSERT_TRUE(wait_until([&] { return !m.is_stream_open(); }, 5s)) << "the dead stream is closed";
  EXPECT_TRUE(logs_.has("warning|parlavo_app_lib::managers::audio|The microphone stream on '2- Pipe Mic' ended (The "
                        "requested device is no longer available. For example, it has been unplugged.); closing it"));
  auto meanwhile = m.try_start_recording("transcribe", 0);
  ASSERT_FALSE(meanwhile) << "a dictation on the dead stream records nothing";
  EXPECT_EQ(meanwhile.error().kind, StartFailure::NoMicrophone)
      << meanwhile.error().message;

  ASSERT_TRUE(server_->add_microphone("mic", "2- Pipe Mic"));
  ASSERT_TRUE(m.try_start_recording("transcribe", 0));
  EXPECT_EQ(m.stream_device(), "2- Pipe Mic");
  // Half a second gives 8000 samples at 16 kHz, of which 6000 are awaited. The feed held only
  // silence before, so every loud sample comes from the returned microphone.
  server_->mic().play(std::vector<float>(48000 / 2, 0.3F));
  ASSERT_TRUE(wait_until([&] { return fed_loud(0.2F) >= 6000; }));
  auto samples = m.stop_recording("transcribe", m.operation_generation());
  ASSERT_TRUE(samples);
  EXPECT_GE(loud(*samples, 0.2F), 6000U) << "the microphone that came back is recorded";
}

TEST_F(PulseRecording, AnAlwaysOnStreamLosingItsMicrophoneMidDictationKeepsTheRecordingAndReopensWhenItReturns) {
  // The empty list names no preference, so the stream opens on the server's default source, the
  // pipe microphone.
  auto& m = watched_always_on_stream({});
  ASSERT_TRUE(m.is_stream_open());
  ASSERT_TRUE(m.try_start_recording("transcribe", 0));
  server_->mic().play(std::vector<float>(48000, 0.3F));
  // The tone lasts 1 s, or 16000 samples at 16 kHz. Going on after 4800 of them, 0.3 s, pulls the
  // microphone out in the middle of the dictation.
  ASSERT_TRUE(wait_until([&] { return fed_loud(0.2F) >= 4800; }));
  ASSERT_TRUE(server_->unplug("mic"));
  // Waiting for the error makes sure that the manager has noticed the loss before the stop.
  ASSERT_TRUE(wait_until([&] { return logs_.has("Stream error: "); }));
  auto samples = m.stop_recording("transcribe", m.operation_generation());
  ASSERT_TRUE(samples);
  EXPECT_GE(loud(*samples, 0.2F), 4800U) << "what was recorded before the loss is kept";
  ASSERT_TRUE(wait_until([&] { return !m.is_stream_open(); })) << "the dead stream is closed after the dictation";
  EXPECT_TRUE(logs_.has("The microphone stream on '2- Pipe Mic' ended"));
  EXPECT_FALSE(m.on_demand()) << "still always on";

  ASSERT_TRUE(server_->add_microphone("mic", "2- Pipe Mic"));
  // Nobody asks for the stream here. The running device watch finds the microphone again and opens
  // it.
  EXPECT_TRUE(wait_until([&] { return m.is_stream_open() && m.stream_device() == "2- Pipe Mic"; }));
  EXPECT_FALSE(capture_streams().empty());
}

TEST_F(PulseRecording, AHungSoundServerHoldsUpNoStartStopOrCloseBeyondItsBound) {
  auto& m = manager();
  // Opened while the server still answers, so the first start below is a warm one that needs
  // nothing from the server.
  ASSERT_TRUE(m.start_microphone_stream());
  using Clock = std::chrono::steady_clock;
  Clock::duration start_took{}, stop_took{}, close_took{}, cold_start_took{};
  {
    // Tied to this block, so the server goes on again even when an ASSERT leaves the test early.
    FrozenServer frozen(*server_);
    auto t = Clock::now();
    const auto started = m.try_start_recording("transcribe", 1);
    start_took = Clock::now() - t;
    ASSERT_TRUE(started) << started.error().message;
    t = Clock::now();
    const auto samples = m.stop_recording("transcribe", m.operation_generation());
    stop_took = Clock::now() - t;
    EXPECT_TRUE(samples);
    t = Clock::now();
    // Closing the stream turns the next start into a cold one, which has to open a stream and
    // cannot succeed.
    m.stop_microphone_stream();
    close_took = Clock::now() - t;
    t = Clock::now();
    EXPECT_FALSE(m.try_start_recording("transcribe", 1)) << "no stream opens on a server that does not answer";
    cold_start_took = Clock::now() - t;
  }
  // Each call may wait only as long as its own bound: a warm start waits for
  // nothing but a busy recorder (2 s), a stop for the recorder's reply (5 s),
  // a close for the capture thread's exit (2 s), and a start that has to
  // open the stream for the open and its one retry (3 s each).
  EXPECT_LT(start_took, timings_.stream_wait);
  EXPECT_LT(stop_took, timings_.recorder.reply_timeout);
  EXPECT_LT(close_took, timings_.recorder.close_timeout);
  EXPECT_LT(cold_start_took, 2 * timings_.recorder.open_timeout);
  EXPECT_FALSE(m.is_stream_open());

  // Once the server answers again, so does the microphone.
  ASSERT_TRUE(wait_until([&] { return m.try_start_recording("transcribe", 1).has_value(); }));
  EXPECT_TRUE(m.stop_recording("transcribe", m.operation_generation()));
}

// Lets the microphone check listen to what a test plays into the pipe source. Every call of
// check() has a manager of its own, while the server, and with it the source volume, stays the
// same for the whole test.
class PulseMicrophoneCheck : public PulseRecording {
 protected:
  Result<MicrophoneProbe> check(const std::vector<float>& input) {
    auto shared = std::make_shared<AudioRecordingManager>(services(), timings_);
    if (auto opened = shared->start_microphone_stream(); !opened) return fail(opened.error().message);
    // Speech of an earlier check may still be queued, as it can be longer than the 3 s of
    // listening. It has to run out first, or this check would judge the wrong sound.
    wait_until([&] { return server_->mic().idle(); }, 10s);
    std::promise<Result<MicrophoneProbe>> result;
    run_microphone_probe(shared, executor_, [&](Result<MicrophoneProbe> r) { result.set_value(std::move(r)); });
    // Played only after the probe has been requested, so that the sound falls into its listening
    // time.
    server_->mic().play(input);
    auto probe = result.get_future().get();
    shared->shutdown();
    return probe;
  }

  // Speech whose voiced frames sit at about `dbfs`, repeated to 3 s.
  static std::vector<float> speech_at(double dbfs) {
    auto speech = speech_48k();
    double squares = 0.0;
    std::size_t voiced = 0;
    // Windows of 1440 samples are 30 ms at 48 kHz. An incomplete one at the end is left out.
    for (std::size_t f = 0; f + 1440 <= speech.size(); f += 1440) {
      double sum = 0.0;
      for (std::size_t i = f; i < f + 1440; ++i) sum += speech[i] * speech[i];
      // 0.005 is about -46 dBFS. Leaving out quieter windows keeps the pauses from pulling the
      // measured level down, which would make the gain too large.
      if (std::sqrt(sum / 1440) >= 0.005) {
        squares += sum;
        voiced += 1440;
      }
    }
    // Target amplitude divided by the measured one. For -30 dBFS the target is 0.0316, so speech
    // measured at 0.1 would be scaled by 0.316.
    const double gain = std::pow(10.0, dbfs / 20.0) / std::sqrt(squares / static_cast<double>(voiced));
    std::vector<float> out;
    // Whole copies are appended, so the result is at least 3 s long and ends with a complete
    // phrase.
    while (out.size() < 3 * 48000)
      for (float s : speech) out.push_back(static_cast<float>(s * gain));
    return out;
  }

  Executor executor_{Executor::Config{1, 2}};
};

TEST_F(PulseMicrophoneCheck, JudgesSpeechSilenceAndALowMixer) {
  auto good = check(speech_at(-30.0));
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->outcome, ProbeOutcome::Good) << good->to_json();
  // Only the start is compared, because the kept duration differs from run to run.
  EXPECT_EQ(good->to_json().rfind(R"({"outcome":"good","device":"2- Pipe Mic","kept_ms":)", 0), 0U) << good->to_json();

  // No input means the pipe delivers zeros. The check still has to reach a verdict, with no level
  // and nothing kept.
  auto silence = check({});
  ASSERT_TRUE(silence) << silence.error().message;
  EXPECT_EQ(silence->outcome, ProbeOutcome::NothingHeard) << silence->to_json();
  EXPECT_EQ(silence->kept_ms, 0U);
  EXPECT_FALSE(silence->speech_dbfs);

  // At 30 % the source gives the speech 31 dB less: speech at -12 dBFS still
  // arrives voiced, but too quiet to rely on.
  ASSERT_TRUE(server_->pactl("set-source-volume mic 30%").empty());
  // The verdict rests on the mixer: 30 is below the limit of 40, and that rule comes before those
  // on the level. This check is the last one because the lowered volume stays on the server.
  auto quiet = check(speech_at(-12.0));
  ASSERT_TRUE(quiet) << quiet.error().message;
  EXPECT_EQ(quiet->outcome, ProbeOutcome::TooQuiet) << quiet->to_json();
  EXPECT_TRUE(quiet->can_raise_level);
  EXPECT_NEAR(*quiet->mixer_percent, 30.0F, 0.5F);
}

// A sound file: its samples (interleaved), frames and frame rate.
struct Sound {
  std::vector<float> samples;
  std::size_t frames = 0;
  int rate = 0;
};
Sound read_sound(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // Room for every channel of every frame: 100 stereo frames need 200 floats.
  Sound sound{std::vector<float>(static_cast<std::size_t>(info.frames * info.channels)),
              static_cast<std::size_t>(info.frames), info.samplerate};
  // This call counts in frames, not in single samples, so info.frames fills the buffer exactly.
  sf_readf_float(file, sound.samples.data(), info.frames);
  sf_close(file);
  return sound;
}

// The largest absolute value, so a negative peak counts too; without samples it is 0.
float peak_of(std::span<const float> samples) {
  float peak = 0.0F;
  for (float s : samples) peak = std::max(peak, std::abs(s));
  return peak;
}

// The 32-bit floats written to a raw file so far.
std::vector<float> read_floats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> out;
  // The file may still be growing. A float written only in part fails the read and is left out;
  // the next call starts from the beginning and gets it whole.
  for (float s = 0.0F; in.read(reinterpret_cast<char*>(&s), sizeof s);) out.push_back(s);
  return out;
}

TEST_F(PulseRecording, AStartSoundAtHalfVolumeReachesTheSpeakersAtHalfItsPeak) {
  // Set before the first call of manager(), so the sound is played with this volume from the
  // outset.
  change_settings([](auto& s) { s.audio_feedback_volume = 0.5F; });
  const auto sound = read_sound(*resolve_resource("sounds/marimba_start.wav"));
  // Record what the speakers play from their monitor.
  constexpr int kHeardRate = 44100;
  const auto heard_file = temp_.path() / "heard.raw";
  const pid_t listener = ::fork();
  if (listener == 0) {
    ::execlp("parec", "parec", "-d", "spk.monitor", "--raw", "--format=float32le", "--channels=1", "--rate=44100",
             heard_file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The sound must not start before parec listens, or its beginning would be lost. No other
  // capture stream exists in this test.
  ASSERT_TRUE(wait_until([&] { return !capture_streams().empty(); }));
  manager().feedback().play_test_sound("start");
  // The null sink renders ahead in long blocks: wait until the monitor has
  // delivered the whole sound, counted from its first audible sample.
  const auto sound_frames = sound.frames * kHeardRate / static_cast<std::size_t>(sound.rate);
  std::vector<float> heard;
  const bool whole = wait_until(
      [&] {
        heard = read_floats(heard_file);
        // The monitor delivers silence until the sound starts, so the first sample above 0.001
        // marks the onset. Counting from there keeps that silence from passing for part of the
        // sound.
        const auto onset = std::ranges::find_if(heard, [](float s) { return std::abs(s) > 1e-3F; });
        return onset != heard.end() && static_cast<std::size_t>(heard.end() - onset) >= sound_frames;
      },
      10s);
  ::kill(listener, SIGTERM);
  ::waitpid(listener, nullptr, 0);
  // Checked only after the listener has been ended and reaped, so a failure does not leave parec
  // running.
  ASSERT_TRUE(whole) << "heard " << heard.size() << " samples";
  const float peak = peak_of(heard);
  const float expected = 0.5F * peak_of(sound.samples);
  // The logarithm below needs a peak above zero.
  ASSERT_GT(peak, 0.0F);
  // The comparison is in decibels: a volume that was ignored would double the peak and show as +6
  // dB. The tolerance of 1 dB, about 12 %, leaves room for what resampling to 44100 Hz does to the
  // peak.
  EXPECT_NEAR(20.0 * std::log10(peak / expected), 0.0, 1.0) << "peak " << peak << " expected " << expected;
  EXPECT_FALSE(logs_.has("Failed to play sound"));
}

}  // namespace
}  // namespace parlavo::recording
