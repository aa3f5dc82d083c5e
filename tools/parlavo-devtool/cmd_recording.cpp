// Subcommands over the recording manager on the real sound server: one
// dictation recording, the microphone check, the input-level watch, the
// feedback sounds, device resolution and the device watch.

#include <spdlog/sinks/stdout_color_sinks.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "audio_io/pulse/pulse_endpoint_control.hpp"
#include "audio_io/pulse/pulse_host.hpp"
#include "audio_toolkit/audio/utils.hpp"
#include "commands.hpp"
#include "managers/audio/audio_commands.hpp"
#include "managers/audio/recording_manager.hpp"
#include "runtime/executor.hpp"
#include "runtime/log.hpp"
#include "settings/data_dir.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::devtool {
namespace {

using namespace std::chrono_literals;
using recording::AudioRecordingManager;
using Seconds = std::chrono::duration<double>;

// Drives the real recording manager from the shell, one RecordingSession per command. The session
// sets up logging, the settings store and the sound server, takes back a left-over mute and only
// then builds the manager; its destructor shuts the manager down, which ends the streams a command
// left open. Results are printed to standard output, logs and notices to standard error. A command
// that fails goes through fail_command, whose exception unwinds the session before the program
// ends.
struct CommonOptions {
  std::string data_dir;
  std::string log_level = "info";
  double warm_seconds = 300.0;
  double watch_seconds = 15.0;
  double listen_seconds = 5.0;
};

// The listening time is not offered here: only `mic-probe` adds an option for it, and the other
// commands keep 5 s.
void add_common(CLI::App* cmd, CommonOptions& options) {
  cmd->add_option("--data-dir", options.data_dir, "Data directory (default: portable Data/ or the per-user folder)");
  cmd->add_option("--log-level", options.log_level, "trace, debug, info, warn or error");
  cmd->add_option("--warm-seconds", options.warm_seconds, "How long the stream stays warm after a dictation");
  cmd->add_option("--watch-seconds", options.watch_seconds, "Period of the device watch");
}

// Puts a notice on one line, for example `warning title / body device=X [undo Y] [open]`, where
// the two bracketed parts appear only if the notice has them. Any level other than Info reads as a
// warning.
std::string notice_line(const recording::Notice& notice) {
  std::string line = notice.level == recording::NoticeLevel::Info ? "info" : "warning";
  line += " " + notice.title_key + " / " + notice.body_key;
  for (const auto& [key, value] : notice.values) line += " " + key + "=" + value;
  if (notice.undo) line += " [undo " + notice.undo->device + "]";
  if (notice.action) line += " [" + notice.action->id + "]";
  return line;
}

// The manager as the program builds it: the sound server, the settings of
// the data directory, notices printed to standard error.
class RecordingSession {
 public:
  explicit RecordingSession(const CommonOptions& options) {
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    sink->set_formatter(log::make_default_formatter());
    // Set before the store and the manager exist, so that their first messages already follow the
    // chosen sink and level. Standard error keeps the logs out of the printed results.
    log::set_sinks({sink});
    log::set_level(spdlog::level::from_str(options.log_level));
    Result<std::filesystem::path> dir = std::filesystem::path(options.data_dir);
    // With an explicit --data-dir the portable lookup is skipped and that folder is used as given.
    if (options.data_dir.empty()) {
      settings::init_portable_data_dir();
      dir = settings::app_data_dir();
    }
    store = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{dir, runtime::schedule_on(executor)});
    endpoints = audio_io::make_pulse_endpoint_control();
    // What a crashed run left muted is taken back before anything else.
    recording::plan_mute_recovery(*store, *endpoints);
    recording::RecordingServices services;
    services.host = audio_io::make_pulse_host();
    services.endpoints = endpoints;
    services.settings = store;
    // Captures nothing, so a notice raised late, during the shutdown, does not depend on the
    // session's state.
    services.raise_notice = [](recording::Notice notice) {
      std::fprintf(stderr, "notice: %s\n", notice_line(notice).c_str());
    };
    recording::RecordingTimings timings;
    // The options are fractions of a second and the cast cuts off what is below a millisecond:
    // 1.2345 s becomes 1234 ms.
    timings.warm_period = std::chrono::duration_cast<recording::Millis>(Seconds(options.warm_seconds));
    timings.device_watch_period = std::chrono::duration_cast<recording::Millis>(Seconds(options.watch_seconds));
    timings.probe_listen = std::chrono::duration_cast<recording::Millis>(Seconds(options.listen_seconds));
    // Built last, since it takes the host, the endpoints and the store made above.
    manager = std::make_shared<AudioRecordingManager>(std::move(services), timings);
  }
  // shutdown is called explicitly because other owners may still hold the shared manager, in which
  // case reset alone would not stop it. The store is let go only after the manager that uses it.
  ~RecordingSession() {
    manager->shutdown();
    manager.reset();
    store.reset();
  }

  // First member, so it is ready when the store is given a schedule on it, and it is destroyed
  // after all the others.
  Executor executor{Executor::Config{2, 4}};
  std::shared_ptr<settings::SettingsStore> store;
  std::shared_ptr<audio_io::EndpointControl> endpoints;
  std::shared_ptr<AudioRecordingManager> manager;
};

// Never returns, which is why callers can use a result right after checking it.
[[noreturn]] void fail_command(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", command.c_str(), message.c_str());
  throw CLI::RuntimeError(1);
}

struct DictateOptions {
  CommonOptions common;
  double seconds = 3.0;
  std::string out;
  std::string binding = "transcribe";
  int vad_mode = 1;
  double linger = 0.0;
};

// One dictation the way the dictation start and stop drive the manager.
void dictate(const DictateOptions& options) {
  RecordingSession session(options.common);
  auto& m = *session.manager;
  if (auto mode = m.apply_microphone_mode(); !mode) fail_command("dictate", mode.error().message);
  // Read after the mode has been applied. It decides the order below: an always-on microphone
  // opens its stream and starts the feedback before recording, an on-demand one starts recording
  // first and gives the delayed feedback afterwards.
  const bool always_on = !m.on_demand();
  if (always_on) {
    if (auto opened = m.start_microphone_stream(); !opened) fail_command("dictate", opened.error().message);
    m.start_feedback_sequence(recording::FeedbackForm::Immediate);
  }
  // Taken before the start, so opening the microphone counts towards --seconds: if it takes 0.4 s
  // of 3.0, the sleep below lasts about 2.6 s.
  const auto started_at = std::chrono::steady_clock::now();
  if (auto started = m.try_start_recording(options.binding, static_cast<std::uint8_t>(options.vad_mode)); !started) {
    // In the always-on case the feedback sequence is already running at this point, so a mute must
    // be taken back before the command gives up.
    m.remove_mute();
    fail_command("dictate", started.error().message);
  }
  if (!always_on) m.start_feedback_sequence(recording::FeedbackForm::Delayed);
  std::fprintf(stderr, "recording for %.1f s …\n", options.seconds);
  // Waits for a fixed moment; if the start took longer than --seconds, this returns at once.
  std::this_thread::sleep_until(started_at + Seconds(options.seconds));

  // Read before the mute is removed and the sound is played, so stop_recording gets the generation
  // as it stood at the moment of the stop. An empty result means the recording was cancelled.
  const auto generation = m.operation_generation();
  // The mute goes first, or the stop sound would play into a muted output.
  m.remove_mute();
  m.feedback().play_stop_sound();
  auto samples = m.stop_recording(options.binding, generation);
  if (!samples) fail_command("dictate", "the recording was cancelled");
  if (!options.out.empty())
    if (auto written = audio_toolkit::write_wav(options.out, *samples); !written)
      fail_command("dictate", written.error().message);
  std::printf("%zu samples at 16 kHz (%.2f s)%s%s\n", samples->size(), static_cast<double>(samples->size()) / 16000.0,
              options.out.empty() ? "" : " written to ", options.out.c_str());
  // Shows the result before the lingering starts, even when the output goes into a pipe.
  std::fflush(stdout);
  // Keeps the session alive, as its destructor would end the warm stream at once. To see the
  // stream close by itself, --linger must exceed --warm-seconds, for example 5 against 2; the
  // default warm time is 300 s.
  if (options.linger > 0.0) std::this_thread::sleep_for(Seconds(options.linger));
}

// Turns the asynchronous microphone check into a blocking call: the callback fills a promise and
// the command waits on its future.
void probe(const CommonOptions& options) {
  RecordingSession session(options);
  std::promise<Result<recording::MicrophoneProbe>> result;
  recording::run_microphone_probe(session.manager, session.executor,
                                  [&](Result<recording::MicrophoneProbe> r) { result.set_value(std::move(r)); });
  auto probe = result.get_future().get();
  if (!probe) fail_command("mic-probe", probe.error().message);
  std::printf("%s\n", probe->to_json().c_str());
}

void register_dictate(CLI::App& app) {
  auto options = std::make_shared<DictateOptions>();
  auto* cmd = app.add_subcommand("dictate", "Record one dictation through the recording manager");
  add_common(cmd, options->common);
  cmd->add_option("--seconds", options->seconds, "How long the dictation records")->check(CLI::NonNegativeNumber);
  cmd->add_option("--out", options->out, "WAV file for the samples handed back (16 kHz mono 16-bit)");
  cmd->add_option("--binding", options->binding, "Binding id the recording runs for");
  // The range check keeps the value within 0 to 2, so the later cast to an 8-bit number loses
  // nothing.
  cmd->add_option("--vad-mode", options->vad_mode, "0 every frame, 1 speech with short hangover, 2 long hangover")
      ->check(CLI::Range(0, 2));
  cmd->add_option("--linger", options->linger, "Seconds to stay after the stop (to watch the warm stream close)");
  cmd->callback([options] { dictate(*options); });
}

void register_probe(CLI::App& app) {
  auto options = std::make_shared<CommonOptions>();
  auto* cmd = app.add_subcommand("mic-probe", "Run the microphone check and print its JSON answer");
  add_common(cmd, *options);
  // Writes into the common options, from where the session takes it as the probe's listening time.
  // Zero is refused.
  cmd->add_option("--listen", options->listen_seconds, "Listening time in seconds")->check(CLI::PositiveNumber);
  cmd->callback([options] { probe(*options); });
}

void register_level_watch(CLI::App& app) {
  auto options = std::make_shared<CommonOptions>();
  auto device = std::make_shared<std::string>();
  auto* cmd = app.add_subcommand("mic-level-watch", "Look once at a microphone's input level: heal, warn, remember");
  add_common(cmd, *options);
  cmd->add_option("--device", *device, "Microphone name (default: the effective microphone)");
  cmd->callback([options, device] {
    RecordingSession session(*options);
    // An empty name means the option was left out, and the manager then picks the effective
    // microphone itself. The command prints no result; what the manager has to say arrives as
    // notices on standard error.
    if (device->empty())
      session.manager->check_input_level();
    else
      session.manager->input_levels().watch_input_level(*device);
  });
}

void register_feedback_sound(CLI::App& app) {
  auto options = std::make_shared<CommonOptions>();
  auto type = std::make_shared<std::string>("start");
  auto* cmd = app.add_subcommand("feedback-sound", "Play the theme's start or stop sound as the test command does");
  add_common(cmd, *options);
  cmd->add_option("type", *type, "start or stop");
  cmd->callback([options, type] {
    RecordingSession session(*options);
    // The type is handed on unchecked by the option parser, so what happens with a word other than
    // start or stop is up to the manager.
    session.manager->feedback().play_test_sound(*type);
  });
}

void register_resolve(CLI::App& app) {
  auto options = std::make_shared<CommonOptions>();
  auto* cmd = app.add_subcommand("mic-resolve", "Open the capture stream as a dictation would and name its microphone");
  add_common(cmd, *options);
  cmd->callback([options] {
    RecordingSession session(*options);
    auto& m = *session.manager;
    // The stream must be open before its device can be named; the session closes it again at the
    // end of the callback.
    if (auto opened = m.start_microphone_stream(); !opened) fail_command("mic-resolve", opened.error().message);
    std::printf("stream on: %s\nactive: %s\n", m.stream_device().value_or("<unknown>").c_str(),
                recording::active_microphone(m).to_json().c_str());
  });
}

void register_watch(CLI::App& app) {
  auto options = std::make_shared<CommonOptions>();
  auto seconds = std::make_shared<double>(30.0);
  auto* cmd = app.add_subcommand("mic-watch", "Keep the stream as the start-up leaves it and run the device watch");
  add_common(cmd, *options);
  cmd->add_option("--seconds", *seconds, "How long to watch")->check(CLI::PositiveNumber);
  cmd->callback([options, seconds] {
    RecordingSession session(*options);
    auto& m = *session.manager;
    (void)m.apply_microphone_mode();
    // The result of applying the mode is dropped on purpose in the line above, so the watch runs
    // even if the microphone could not be opened.
    m.start_capture_prewarm();
    m.start_device_watch();
    // This thread only waits; its end bounds the watch, since the manager is shut down when the
    // callback returns.
    std::this_thread::sleep_for(Seconds(*seconds));
    // Asked while the manager is still alive, so it names the device the watch ended on, or
    // `<closed>` if no stream is open.
    std::printf("stream on: %s\n", m.stream_device().value_or("<closed>").c_str());
  });
}

}  // namespace

// The only entry point of these commands; a new one needs its own register function and a call
// here.
void register_recording_commands(CLI::App& app) {
  register_dictate(app);
  register_probe(app);
  register_level_watch(app);
  register_feedback_sound(app);
  register_resolve(app);
  register_watch(app);
}

}  // namespace parlavo::devtool
