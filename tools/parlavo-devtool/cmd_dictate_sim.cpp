// `dictate-sim`: one whole dictation of a WAV recording through the real
// dictation start, stop, after-stop pipeline and hand-off, without a desktop
// (the DictationSim behind it is shared with the dictation benchmark).

#include "cmd_dictate_sim.hpp"

#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "audio_io/fake/fake_endpoints.hpp"
#include "audio_io/fake/fake_host.hpp"
#include "commands.hpp"
#include "dictation/after_stop_ports.hpp"
#include "dictation/app_context.hpp"
#include "dictation/handoff.hpp"
#include "dictation/hosted_recognition.hpp"
#include "dictation/transcribe_action.hpp"
#include "dictation/transcribe_ports.hpp"
#include "engine/bindings/library.hpp"
#include "hosted/local_reports.hpp"
#include "hosted/stream_client.hpp"
#include "managers/audio/recording_manager.hpp"
#include "managers/history/history_manager.hpp"
#include "managers/history/startup.hpp"
#include "managers/model/model_manager.hpp"
#include "managers/transcription/live_feed.hpp"
#include "managers/transcription/recognition_run.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "memory_account.hpp"
#include "pipeline/word_lists.hpp"
#include "runtime/executor.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::devtool::dictate_sim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 16'000;
constexpr std::size_t kPacket = 160;  // 10 ms
// This id ties the fake device added in set_up to the microphone thread, which delivers packets to
// streams on this device and to no others.
constexpr const char* kMic = "sim-mic";

// A folder removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "parlavo-dictate-sim-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string itself becomes the path of the new
    // folder. On failure path_ stays empty, which set_up reports before anything uses the folder.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  // Two copies would own one folder, and the first to go would remove it under the other.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A microphone on the in-memory audio system: while a capture stream plays
// it delivers 10 ms packets in real time, silence unless a recording was
// armed, which it plays once from the start.
class WavMicrophone {
 public:
  explicit WavMicrophone(std::shared_ptr<audio_io::fake::FakeHost> host) : host_(std::move(host)) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  // Arming again replaces the recording and starts it from its first sample. Before the first call
  // samples_ is empty, so a playing stream gets silence.
  void arm(std::vector<float> samples) {
    std::lock_guard lock(mutex_);
    samples_ = std::move(samples);
    played_ = 0;
    done_ = false;
  }
  // Waits until the armed recording has been played to the end.
  bool wait_played(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Returns false when the limit passes first. An empty recording never sets done_, so waiting
    // for one takes the whole limit.
    return played_cv_.wait_for(lock, limit, [this] { return done_; });
  }

 private:
  void run(const std::stop_token& stop) {
    std::vector<float> packet(kPacket);
    auto next = SteadyClock::now();
    while (!stop.stop_requested()) {
      // The buffer is reused, so it is cleared each round; otherwise the last samples played would
      // repeat in place of silence.
      std::fill(packet.begin(), packet.end(), 0.0F);
      bool finished = false;
      bool playing = false;
      // The recording advances only while a stream on this microphone plays. Without this check
      // its beginning could pass with nobody listening.
      for (const auto& stream : host_->streams())
        if (stream->playing() && stream->device_id == kMic) playing = true;
      {
        std::lock_guard lock(mutex_);
        if (playing && !done_ && !samples_.empty()) {
          // The last packet may be partly filled: 400 samples go out as 160, 160 and 80, the last
          // followed by 80 zeros, and then played_ equals the size.
          const std::size_t n = std::min(kPacket, samples_.size() - played_);
          std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(played_), n, packet.begin());
          played_ += n;
          finished = played_ == samples_.size();
        }
      }
      // Delivered without the mutex held, so arm() and wait_played() do not have to wait for what
      // a stream does with the packet.
      for (const auto& stream : host_->streams())
        if (stream->playing() && stream->device_id == kMic) stream->deliver(std::span<const float>(packet));
      // done_ is set only after the delivery above. Set together with played_, it could wake
      // dictate() to stop the recording before the last packet had arrived.
      if (finished) {
        std::lock_guard lock(mutex_);
        done_ = true;
        played_cv_.notify_all();
      }
      // A fixed schedule rather than a pause of 10 ms: a late round is made up by shorter sleeps,
      // so the recording keeps its real length.
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  }

  std::shared_ptr<audio_io::fake::FakeHost> host_;
  std::mutex mutex_;
  std::condition_variable played_cv_;
  std::vector<float> samples_;
  std::size_t played_ = 0;
  bool done_ = false;
  // Declared last so that it is destroyed first: the jthread asks run() to stop and joins it while
  // the mutex and the samples still exist.
  std::jthread thread_;
};

// The main thread of a desktop application: jobs run one after another on a
// thread of their own.
class MainQueue {
 public:
  MainQueue() {
    thread_ = std::jthread([this](std::stop_token stop) {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          // Wakes for a job or for a stop request. After a stop the jobs still queued are run, and
          // only an empty queue ends the thread, so destroying the queue waits for all of them.
          cv_.wait(lock, stop, [this] { return !jobs_.empty(); });
          if (jobs_.empty()) return;
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        // Run with the mutex released, so that a job may post another one and callers of post()
        // are not held up by a long job.
        job();
      }
    });
  }
  // The queue has no limit and refuses nothing, so the answer is true in every case; the deliver
  // port in wire_dictation passes it on as its own result.
  bool post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    cv_.notify_one();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> jobs_;
  // Last member, so its join comes before the queue, the condition variable and the mutex are
  // destroyed.
  std::jthread thread_;
};

// Overlay and tray have no window here; notices go to standard error.
class ConsoleUi final : public dictation::DictationUi {
 public:
  void show_overlay(dictation::OverlayShow) override {}
  void hide_overlay() override {}
  void show_cancelled_outcome() override {}
  void show_clipboard_outcome() override {}
  void show_failed_outcome() override {}
  // No outcome is ever shown here, so none can be the newest.
  bool outcome_is_newest() const override { return false; }
  void set_tray(dictation::TrayState) override {}
  void raise_notice(dictation::Notice notice) override {
    // Prints the keys of the notice, not a translated text.
    std::fprintf(stderr, "notice %s: %s\n", notice.title_key.c_str(), notice.body_key.c_str());
  }
};

// What happened to the dictation, for the waiting caller.
struct Outcome {
  // Guards all fields below. They are written from the pipeline's side and from the main queue's
  // thread while dictate() waits on `changed`, so each writer takes the mutex and then notifies,
  // or is followed by one that does.
  std::mutex mutex;
  std::condition_variable changed;
  // Empty until the pipeline hands a text over; dictate() uses this to tell a dictation without
  // delivery from one whose paste is still to come.
  std::optional<SteadyClock::time_point> handed_off;
  std::optional<std::string> pasted;
  bool finished = false;  // the pipeline told the coordinator
};

// The paste entry as a recording sink.
class RecordingSink final : public dictation::DeliveryPorts {
 public:
  RecordingSink(std::shared_ptr<recording::AudioRecordingManager> recording,
                std::shared_ptr<settings::SettingsStore> settings, std::shared_ptr<Outcome> outcome)
      : recording_(std::move(recording)), settings_(std::move(settings)), outcome_(std::move(outcome)) {}

  std::uint64_t cancel_generation() const override { return recording_->operation_generation(); }
  // Stands in for the real insertion: the text is stored for dictate(), then the callbacks report
  // success. Because the text is stored first, dictate() may return while `inserted` and `done`
  // still run; the main queue's destructor waits for them.
  void paste(const std::string& text, bool, std::function<void()> inserted,
             std::function<void(Status)> done) override {
    {
      std::lock_guard lock(outcome_->mutex);
      outcome_->pasted = text;
      outcome_->changed.notify_all();
    }
    // With the paste method None nothing is inserted anywhere, so only `done` is called.
    if (!paste_method_none()) inserted();
    done({});
  }
  Status write_clipboard(const std::string&) override { return {}; }
  bool keys_failed(const Error&) const override { return false; }  // its pastes always succeed
  bool paste_method_none() const override {
    // Read from the store at each call, so a change of settings between two dictations takes
    // effect.
    return settings_->get_settings().paste_method == settings::PasteMethod::None;
  }
  bool copy_to_clipboard() const override {
    return settings_->get_settings().clipboard_handling == settings::ClipboardHandling::CopyToClipboard;
  }
  void raise_notice(dictation::Notice notice) override { ConsoleUi().raise_notice(std::move(notice)); }
  void settle_overlay(dictation::OverlayEnd) override {}
  void tray_idle() override {}
  void set_last_delivered_text(std::string) override {}
  void start_field_watch(std::string, std::string) override {}

 private:
  std::shared_ptr<recording::AudioRecordingManager> recording_;
  std::shared_ptr<settings::SettingsStore> settings_;
  std::shared_ptr<Outcome> outcome_;
};

// The pipeline's ports as they are, with the time spent in recognition
// summed up, so that the pipeline's own share of a dictation shows.
class TimedPorts final : public dictation::AfterStopPorts {
 public:
  explicit TimedPorts(std::unique_ptr<dictation::AfterStopPorts> inner) : inner_(std::move(inner)) {}

  // Hands out the sum and sets it back to zero, so that a later dictation on the same simulation
  // starts counting afresh.
  SteadyClock::duration take_recognition_time() { return std::exchange(recognition_, {}); }

  std::optional<std::vector<float>> stop_recording(const std::string& binding_id, std::uint64_t generation) override {
    return inner_->stop_recording(binding_id, generation);
  }
  std::uint64_t cancel_generation() const override { return inner_->cancel_generation(); }
  std::optional<std::chrono::nanoseconds> recording_length() const override { return inner_->recording_length(); }
  std::optional<std::string> device_label() const override { return inner_->device_label(); }
  std::optional<std::string> current_app_context() const override { return inner_->current_app_context(); }
  std::optional<pipeline::TranscriptionOutput> finish_stream() override {
    // Four ports go through timed(): finish_stream, transcribe_batch, finish_live and
    // transcribe_on_device. The others are passed straight on, so their time stays in the
    // pipeline's share. A new port that recognises speech needs timed() too.
    return timed([&] { return inner_->finish_stream(); });
  }
  void abandon_stream() override { inner_->abandon_stream(); }
  dictation::BatchAnswer transcribe_batch(std::span<const float> samples,
                                          const std::optional<std::string>& supersedes) override {
    return timed([&] { return inner_->transcribe_batch(samples, supersedes); });
  }
  void end_stream_feed() override { inner_->end_stream_feed(); }
  dictation::LiveAnswer finish_live() override {
    return timed([&] { return inner_->finish_live(); });
  }
  Result<pipeline::TranscriptionOutput> transcribe_on_device(std::span<const float> samples) override {
    return timed([&] { return inner_->transcribe_on_device(samples); });
  }
  std::optional<std::string> current_model() const override { return inner_->current_model(); }
  fs::path recordings_dir() const override { return inner_->recordings_dir(); }
  std::future<Status> save_wav(fs::path path, std::vector<float> samples) override {
    return inner_->save_wav(std::move(path), std::move(samples));
  }
  Result<std::vector<float>> thinness_rates(std::size_t limit) override { return inner_->thinness_rates(limit); }
  Status save_failed_entry(const history::NewHistoryEntry& entry) override { return inner_->save_failed_entry(entry); }
  dictation::AfterStopSettings settings() const override { return inner_->settings(); }
  dictation::AfterStopSettings settings_for_outcome() const override { return inner_->settings_for_outcome(); }
  void raise_notice(dictation::Notice notice) override { inner_->raise_notice(std::move(notice)); }
  void show_overlay(dictation::OverlayState state) override { inner_->show_overlay(state); }
  void release_overlay() override { inner_->release_overlay(); }
  void processing_finished() override { inner_->processing_finished(); }
  std::optional<dictation::PostProcessResult> post_process(const dictation::PostProcessRequest& request,
                                                           const std::function<bool()>& cancelled) override {
    return inner_->post_process(request, cancelled);
  }
  bool deliver(dictation::DeliveryRequest request) override { return inner_->deliver(std::move(request)); }
  void record_outcome(dictation::OutcomeRecord record) override { inner_->record_outcome(std::move(record)); }
  std::string new_dictation_id() override { return inner_->new_dictation_id(); }
  std::int64_t now_unix_ms() const override { return inner_->now_unix_ms(); }
  void keep_held_back_transcript(std::string text) override { inner_->keep_held_back_transcript(std::move(text)); }
  void count_dictation(std::uint64_t speech_ms, bool on_device, bool fallback) override {
    inner_->count_dictation(speech_ms, on_device, fallback);
  }
  void report_on_device_dictation(const std::string& dictation_id, const std::string& text,
                                  std::optional<std::int64_t> duration_ms, bool refinement_follows) override {
    inner_->report_on_device_dictation(dictation_id, text, duration_ms, refinement_follows);
  }
  void withdraw_report(const std::string& dictation_id) override { inner_->withdraw_report(dictation_id); }

 private:
  template <class F>
  std::invoke_result_t<F> timed(F call) {
    const auto start = SteadyClock::now();
    // The result is held in a variable so that the time can be added before returning; this works
    // only for calls that return a value. Calls that follow one another add up: 300 ms for
    // finish_live and 500 ms for transcribe_on_device give 800 ms.
    auto result = call();
    recognition_ += SteadyClock::now() - start;
    return result;
  }

  std::unique_ptr<dictation::AfterStopPorts> inner_;
  SteadyClock::duration recognition_{};
};

}  // namespace

// Everything one simulation owns. set_up builds the parts in order of need, and wire_dictation
// then joins them into the start action and the after-stop ports. Several callbacks keep a plain
// `this`, so a Parts must stay at one address, which the unique_ptr in DictationSim sees to.
struct DictationSim::Parts {
  SimOptions options;
  // Declared ahead of the stores and managers, so it is destroyed after them and the folder is
  // removed only when these members are gone.
  ScratchDir scratch;
  std::vector<float> samples;
  std::shared_ptr<Executor> executor = std::make_shared<Executor>();
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<pipeline::LexiconStore> lexicons = std::make_shared<pipeline::LexiconStore>();
  std::shared_ptr<model::ModelManager> models;
  std::shared_ptr<transcription::TranscriptionManager> transcription;
  std::shared_ptr<audio_io::fake::FakeHost> host = std::make_shared<audio_io::fake::FakeHost>();
  std::shared_ptr<recording::AudioRecordingManager> recording;
  std::shared_ptr<history::HistoryManager> history;
  std::shared_ptr<account::AccountState> account;
  std::shared_ptr<hosted::stream_client::StreamClient> stream;
  std::shared_ptr<dictation::AppContextSlot> app_context = std::make_shared<dictation::AppContextSlot>();
  std::shared_ptr<ConsoleUi> ui = std::make_shared<ConsoleUi>();
  std::shared_ptr<Outcome> outcome;
  std::unique_ptr<TimedPorts> after_stop;
  // Handed to every run of the pipeline, so its state carries over from one dictation to the next
  // on the same simulation.
  dictation::AfterStopShared shared;
  std::unique_ptr<dictation::TranscribeAction> action;
  std::unique_ptr<RecordingSink> sink;
  std::unique_ptr<MainQueue> main_queue = std::make_unique<MainQueue>();
  std::unique_ptr<WavMicrophone> microphone;

  ~Parts() {
    // The microphone goes first, so that no packet arrives while the recording manager shuts down.
    microphone.reset();
    main_queue.reset();
    stream.reset();
    // Both pointers are null when set_up returned early with an error, and the destructor runs in
    // that case too.
    if (recording) recording->shutdown();
    if (transcription) transcription->shutdown();
    executor->shutdown();
  }

  Status set_up();
  void wire_dictation();
};

// Builds the parts in the order they depend on each other: samples, settings, models,
// transcription, microphone, account, recording, history, and last the wiring. The first failure
// that is checked ends it with that error; create() then drops the half-built Parts.
Status DictationSim::Parts::set_up() {
  if (scratch.path().empty()) return fail("no scratch folder could be made");
  auto read = transcription::read_wav_samples(options.wav);
  if (!read) return std::unexpected(read.error());
  samples = std::move(*read);

  const fs::path data = scratch.path();
  // Without a given database the history lives and goes with the scratch folder. A given one
  // stays: for /data/sim/history.db the audio goes to /data/sim/recordings, and neither is removed
  // afterwards.
  const fs::path db = options.history_db.empty() ? data / "history.db" : options.history_db;
  std::error_code error;
  fs::create_directories(db.parent_path() / "recordings", error);

  settings = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{data, {}});
  if (auto set = settings->update_settings([&](settings::AppSettings& s) {
        s.selected_model = options.model;
        s.recognition_mode = options.hosted ? settings::RecognitionMode::Hosted : settings::RecognitionMode::Local;
        s.streaming_enabled = options.streaming;
        s.context_awareness = false;  // no window system here
        s.audio_feedback = false;     // nor speakers
        s.mute_while_recording = false;
        s.history_enabled = true;
        s.audio_retention_enabled = true;
        // The caller's hook runs last, so it can override each of the values set above.
        if (options.configure) options.configure(s);
      });
      !set) {
    return std::unexpected(set.error());
  }

  model::ModelManagerConfig model_config;
  model_config.app_data_dir = data;
  model_config.models_dir = options.models_dir;
  model_config.settings = settings;
  // Nothing here listens to the managers' events, so they are dropped.
  model_config.emit = [](std::string_view, const nlohmann::ordered_json&) {};
  auto created = model::ModelManager::create(std::move(model_config));
  if (!created) return fail("Failed to initialize model manager: " + created.error().message);
  models = *created;
  auto library = transcribe_cpp::Library::open_default();
  if (!library) return fail(library.error().display());
  transcription::init_transcribe_backends(**library, false);
  transcription::TranscriptionManagerConfig config;
  config.settings = settings;
  config.models = models;
  config.library = *library;
  config.emit = [](std::string_view, const nlohmann::ordered_json&) {};
  // The application loads the word lists at start-up, not in a dictation.
  (void)lexicons->dictionary_lexicons();
  config.lexicons = lexicons;
  transcription = transcription::TranscriptionManager::create(std::move(config));
  if (!transcription) return fail("Failed to initialize transcription manager");
  // The model is loaded in hosted mode as well, and before dictate() starts its clock, so the
  // loading does not count as part of the time from stop to hand-off.
  if (auto loaded = transcription->load_model(options.model); !loaded) return loaded;

  auto capture = audio_io::fake::FakeDeviceSpec{};
  capture.id = kMic;
  capture.name = "Simulated microphone";
  capture.flow = audio_io::DataFlow::Capture;
  // Mono floats at 16 kHz are the only format on offer, which is what the microphone thread
  // delivers: 160 samples are then 10 ms.
  capture.mix = audio_io::SupportedStreamConfig{1, kRate, audio_io::SampleFormat::F32};
  capture.ranges = std::vector<audio_io::SupportedConfigRange>{{1, kRate, kRate, audio_io::SampleFormat::F32}};
  host->add_device(capture);
  // set_up picks no microphone in the settings, so the simulated one is made the default.
  host->set_default(audio_io::DataFlow::Capture, kMic);
  microphone = std::make_unique<WavMicrophone>(host);

  auto made_account = memory_account(options.service_base, options.refresh_token, *executor);
  if (!made_account) return std::unexpected(made_account.error());
  account = *made_account;

  recording::RecordingServices services;
  services.host = host;
  services.endpoints = std::make_shared<audio_io::fake::FakeEndpointControl>();
  services.settings = settings;
  // The callbacks given to the recording manager hold their own pointers instead of `this`, so
  // they do not depend on the address or the members of Parts.
  services.raise_notice = [ui = ui](recording::Notice notice) { ui->raise_notice(std::move(notice)); };
  // The feed is fetched once, when the callback is made, so the transcription manager has to exist
  // before this point.
  services.live_feed.push_samples = [feed = transcription->live_feed()](std::span<const float> block) {
    feed->push_samples(block);
  };
  services.live_feed.push_silence = [feed = transcription->live_feed()](std::size_t n) { feed->push_silence(n); };
  services.sign_in_required = [account = account] { return account->sign_in_required(); };
  recording = std::make_shared<recording::AudioRecordingManager>(std::move(services));

  // The database is prepared before the manager that works on it is made.
  if (auto ready = history::init_database(db); !ready) return ready;
  history = std::make_shared<history::HistoryManager>(
      history::HistoryManagerConfig{db.parent_path() / "recordings", db, settings, {}});
  wire_dictation();
  return {};
}

// Joins the managers into the two halves of a dictation: the action that dictate() starts and
// stops, and the ports through which the pipeline works after the stop. It needs every manager
// from set_up and the outcome from create().
void DictationSim::Parts::wire_dictation() {
  hosted::ServiceContext service;
  service.account = account;
  service.settings = [settings = settings] { return settings->get_settings(); };
  service.lexicons = lexicons;
  // A plain pointer that owns nothing: the executor member of Parts has to outlive each use of
  // this context.
  service.executor = executor.get();
  // Stays null for local recognition and for hosted recognition without streaming; the null
  // pointer is then passed on to the start ports as well.
  if (options.hosted && options.streaming) stream = std::make_shared<hosted::stream_client::StreamClient>(service);

  dictation::AfterStopParts parts;
  parts.recording = recording;
  parts.transcription = transcription;
  parts.history = history;
  parts.settings = settings;
  parts.executor = executor;
  parts.ui = ui;
  parts.app_context = app_context;
  parts.account = account;
  // Dictations recognised here are reported to the service, from a queue
  // in the scratch folder.
  parts.reports = hosted::local_reports::ReportQueue::load_queue(scratch.path(), make_system_clock());
  if (options.hosted) dictation::attach_hosted_recognition(parts, stream, service);
  // Called by the pipeline when its processing is over. The text may still be waiting in the main
  // queue at that moment, so this alone does not end the wait in dictate().
  parts.processing_finished = [outcome = outcome] {
    std::lock_guard lock(outcome->mutex);
    outcome->finished = true;
    outcome->changed.notify_all();
  };
  parts.deliver = [this](dictation::DeliveryRequest request) {
    {
      std::lock_guard lock(outcome->mutex);
      // Noted before the job is posted: the main queue may paste at once, and dictate() reads this
      // time as soon as it sees the text. It also keeps time spent waiting in the queue out of the
      // measurement.
      outcome->handed_off = SteadyClock::now();
    }
    // `sink` is made further down, which is fine because the job looks it up only when it runs,
    // after the wiring is complete.
    return main_queue->post([this, request = std::move(request)] { dictation::deliver_on_main_thread(request, *sink); });
  };
  after_stop = std::make_unique<TimedPorts>(dictation::make_manager_after_stop_ports(std::move(parts)));
  sink = std::make_unique<RecordingSink>(recording, settings, outcome);

  dictation::TranscribeParts start;
  start.settings = settings;
  start.account = account;
  start.models = models;
  start.transcription = transcription;
  start.recording = recording;
  start.stream = stream;
  start.service = std::make_shared<hosted::ServiceContext>(service);
  start.app_context = app_context;
  start.executor = executor;
  // Called when the action stops. The pipeline blocks while it recognises, so it runs on the
  // executor's blocking side and stop() need not wait for it.
  start.spawn_after_stop = [this](dictation::AfterStopRequest request) {
    executor->spawn_blocking(
        [this, request = std::move(request)] { dictation::run_dictation_pipeline(request, *after_stop, shared); });
  };
  dictation::TranscribeDeps deps;
  deps.ports = dictation::make_transcribe_ports(std::move(start));
  deps.ui = ui;
  action = std::make_unique<dictation::TranscribeAction>(std::move(deps), /*post_process=*/false);
}

DictationSim::DictationSim(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// Defined here, where Parts is a complete type; the unique_ptr could not delete it from the
// header.
DictationSim::~DictationSim() = default;

Result<std::unique_ptr<DictationSim>> DictationSim::create(SimOptions options) {
  auto parts = std::make_unique<Parts>();
  parts->options = std::move(options);
  // Made before set_up, because the wiring copies this pointer into its callbacks and the sink;
  // made later, they would hold a null one.
  parts->outcome = std::make_shared<Outcome>();
  if (auto ready = parts->set_up(); !ready) return std::unexpected(ready.error());
  return std::unique_ptr<DictationSim>(new DictationSim(std::move(parts)));
}

// One dictation from start to delivered text. It can be called again on the same simulation, one
// call at a time: the outcome is cleared and the loaded model, the microphone and the ports are
// used again.
Result<SimRun> DictationSim::dictate() {
  auto& p = *parts_;
  {
    std::lock_guard lock(p.outcome->mutex);
    p.outcome->handed_off.reset();
    p.outcome->pasted.reset();
    p.outcome->finished = false;
  }
  p.action->start("transcribe", "sim");
  // Checked right after start(), so recording has to be under way when start() returns; otherwise
  // the samples would be armed for a microphone no one listens to.
  if (!p.recording->is_recording()) return fail("the dictation did not start recording");
  // Armed only now, so that the recording begins while the stream is already open and its first
  // words are captured.
  p.microphone->arm(p.samples);
  // 48000 samples are 3000 ms, so the wait lasts at most 13 s. The recording plays in real time,
  // and the extra 10 s allow for a slow machine.
  const auto length = std::chrono::milliseconds(p.samples.size() * 1000 / kRate);
  if (!p.microphone->wait_played(length + 10s)) return fail("the recording was not played to its end");

  // Taken before stop(), so the measured time includes what stop() does on this thread.
  const auto stopped = SteadyClock::now();
  p.action->stop("transcribe", "sim");
  std::unique_lock lock(p.outcome->mutex);
  // The pipeline ends on its own: a recognition that hangs is this run's
  // failure, so the wait has a generous limit.
  const bool ended = p.outcome->changed.wait_for(lock, 120s, [&] {
    // A text that was handed over may be pasted after the pipeline has finished, so the wait then
    // goes on until it arrives. Without a hand-off, `finished` alone ends the wait, and the check
    // below reports that nothing was delivered.
    return p.outcome->finished && (!p.outcome->handed_off || p.outcome->pasted.has_value());
  });
  if (!ended) return fail("the dictation did not end within 120 s");
  if (!p.outcome->pasted) return fail("the dictation delivered nothing");
  // The text was pasted, so a hand-off time exists. With a hand-off 900 ms after the stop and 700
  // ms of recognition, the rest of the pipeline took about 200 ms.
  return SimRun{*p.outcome->pasted, *p.outcome->handed_off - stopped, p.after_stop->take_recognition_time(),
                p.samples.size()};
}

namespace {

struct CommandOptions {
  std::string wav;
  std::string mode = "local";
  std::string model = "tier-light";
  std::string models_dir = PARLAVO_DEVTOOL_MODELS_DIR;
  std::string history;
  std::string service_base;
  std::string refresh_token = "dictate-sim";
  bool streaming = false;
  bool verbose = false;
};

}  // namespace

}  // namespace parlavo::devtool::dictate_sim

namespace parlavo::devtool {

void register_dictate_sim_command(CLI::App& app) {
  using dictate_sim::CommandOptions;
  // Shared with the callback, because the parser fills the fields after this function has
  // returned.
  auto options = std::make_shared<CommandOptions>();
  auto* command = app.add_subcommand(
      "dictate-sim", "One dictation of a WAV file: start, stop, after-stop and hand-off; prints the delivered text");
  command->add_option("--wav", options->wav, "16 kHz mono WAV file, played in real time")
      ->required()
      ->check(CLI::ExistingFile);
  command->add_option("--mode", options->mode, "Recognition mode: local or hosted")
      ->check(CLI::IsMember({"local", "hosted"}))
      ->capture_default_str();
  command->add_option("--model", options->model, "Model id")->capture_default_str();
  command->add_option("--models-dir", options->models_dir, "Folder of the model files")->capture_default_str();
  command->add_option("--history", options->history, "history.db to store the dictation in (default: scratch)");
  command->add_option("--service-base", options->service_base, "The hosted service's base (hosted mode)");
  command->add_option("--refresh-token", options->refresh_token, "Refresh token of the signed-in account")
      ->capture_default_str();
  command->add_flag("--streaming", options->streaming, "Stream to the hosted service while recording");
  command->add_flag("--verbose", options->verbose, "Log at debug level");
  command->callback([options] {
    if (options->verbose) log::set_level(spdlog::level::debug);
    dictate_sim::SimOptions sim;
    sim.wav = options->wav;
    // The parser lets only local and hosted through, so anything but hosted means local here.
    sim.hosted = options->mode == "hosted";
    sim.streaming = options->streaming;
    sim.model = options->model;
    sim.models_dir = options->models_dir;
    sim.history_db = options->history;
    // Without the option, the default base in SimOptions stays in place.
    if (!options->service_base.empty()) sim.service_base = options->service_base;
    sim.refresh_token = options->refresh_token;
    auto created = dictate_sim::DictationSim::create(std::move(sim));
    if (!created) {
      std::fprintf(stderr, "error: %s\n", created.error().message.c_str());
      throw CLI::RuntimeError(1);
    }
    auto run = (*created)->dictate();
    if (!run) {
      std::fprintf(stderr, "error: %s\n", run.error().message.c_str());
      throw CLI::RuntimeError(1);
    }
    // Cuts down to whole milliseconds: 1999.9 ms prints as 1999.
    const auto ms = [](auto d) {
      return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::fprintf(stderr, "stop_to_handoff_ms=%lld recognition_ms=%lld\n", ms(run->stop_to_handoff),
                 ms(run->recognition));
    // The text goes to standard output and the timings above to standard error, so a script can
    // read them apart.
    std::printf("%s\n", run->delivered.c_str());
  });
}

}  // namespace parlavo::devtool
