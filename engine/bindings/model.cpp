/*
 * Carries out model loading, sessions, whole runs and streams on the engine's handles. A Session
 * shares ownership of its Model, and a Model of its Library, so handles are freed from the inside
 * out; a Stream merely points to its Session. run() and the streams share the model's lock_, and
 * stream_active_, changed under it, keeps a run or a second stream from starting while one is
 * open. Both paths build their engine records with convert(), and read_result() copies a run's
 * output out of the session.
 */
#include "engine/bindings/model.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "engine/bindings/api.hpp"
#include "engine/bindings/text.hpp"

namespace parlavo::transcribe_cpp {
namespace {

constexpr std::uint64_t kMaxSamples = std::numeric_limits<std::int32_t>::max();

// Starts with a closing bracket because load() appends it to a message whose "(status 8" is still
// open.
constexpr std::string_view kDynamicBackendsHint =
    "); dynamic-backends builds require backend modules to be loaded before model load. Call "
    "transcribe_cpp::init_backends_default() when modules are bundled next to libtranscribe, or "
    "init_backends(dir) for a custom provider directory.";

// The engine receives these texts through c_str() and would see one end at its first NUL, so a
// text containing one is refused. An absent text passes.
Result<void> check_c_string(const std::optional<std::string>& text) {
  if (!text) return {};
  if (auto at = nul_position(*text)) return std::unexpected(interior_nul(*at));
  return {};
}

// The engine call takes the count as an int32. 2147483647 passes; 2147483648 is refused, since the
// callers' cast would turn it negative.
Result<void> check_length(std::uint64_t count) {
  if (count > kMaxSamples) return error(ErrorKind::InvalidArgument, fmt::format("length {} exceeds i32::MAX", count));
  return {};
}

// The pointer leads into the optional's own string, so it holds only while that string is neither
// changed nor destroyed.
const char* c_string(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// The engine records of one request. The texts they point to are owned by
// the RunParams, which outlive the engine call.
struct RunRecords {
  transcribe_run_params run{};
  transcribe_whisper_run_ext whisper{};
};

Result<RunRecords> convert(const Api& api, const RunParams& params) {
  if (auto ok = check_c_string(params.language); !ok) return std::unexpected(ok.error());
  if (auto ok = check_c_string(params.target_language); !ok) return std::unexpected(ok.error());
  if (params.whisper)
    if (auto ok = check_c_string(params.whisper->initial_prompt); !ok) return std::unexpected(ok.error());
  RunRecords records;
  records.run = prepared<transcribe_run_params>(api.transcribe_run_params_init);
  records.run.task = params.task;
  records.run.word_timestamps = params.word_timestamps;
  records.run.single_segment = params.single_segment;
  records.run.no_fallback = params.no_fallback;
  records.run.language = c_string(params.language);
  records.run.target_language = c_string(params.target_language);
  records.run.print_progress = params.print_progress;
  // Left null even when whisper options are given. The records are returned by value inside a
  // Result, and an address taken here could still refer to this function's local after the move.
  // run() and Stream::begin() set the pointer on their own copy.
  records.run.whisper = nullptr;
  records.run.n_threads = params.n_threads;
  if (params.whisper) {
    const auto& w = *params.whisper;
    records.whisper = prepared<transcribe_whisper_run_ext>(api.transcribe_whisper_run_ext_init);
    // An unset option keeps the value written by the engine's init function; only the options the
    // caller chose are overwritten.
    if (w.initial_prompt) records.whisper.initial_prompt = w.initial_prompt->c_str();
    if (w.no_context) records.whisper.no_context = *w.no_context ? 1 : 0;
    if (w.best_of) records.whisper.best_of = *w.best_of;
    if (w.temperature) records.whisper.temperature = *w.temperature;
    if (w.temperature_inc) records.whisper.temperature_inc = *w.temperature_inc;
    if (w.entropy_thold) records.whisper.entropy_thold = *w.entropy_thold;
    if (w.logprob_thold) records.whisper.logprob_thold = *w.logprob_thold;
    if (w.no_speech_thold) records.whisper.no_speech_thold = *w.no_speech_thold;
    if (w.beam_size) records.whisper.beam_size = *w.beam_size;
    if (w.length_penalty) records.whisper.length_penalty = *w.length_penalty;
    if (w.audio_ctx) records.whisper.audio_ctx = *w.audio_ctx;
  }
  return records;
}

std::vector<std::string> text_list(const char* const* items, std::int32_t count) {
  std::vector<std::string> out;
  if (items == nullptr || count <= 0) return out;
  for (std::int32_t i = 0; i < count; ++i) out.push_back(copy_text(items[i]));
  return out;
}

// Values are matched to StreamUpdate by position, so a change to the order on either side has to
// be made on both.
StreamUpdate read_update(const transcribe_stream_update& record) {
  return {record.revision,      record.input_received_ms, record.committed_audio_ms,
          record.buffered_ms,   record.committed_changed, record.pending_changed,
          record.decode_cpu_ms};
}

}  // namespace

// ---- Model ----

Model::Model(std::shared_ptr<const Library> library, transcribe_model* handle)
    : library_(std::move(library)), handle_(handle) {}

// Runs when the last shared owner lets go. library_ is a member, so it is still there for this
// call and is released only after the body.
Model::~Model() { library_->api().transcribe_model_free(handle_); }

Result<std::shared_ptr<Model>> Model::load(std::shared_ptr<const Library> library, const std::filesystem::path& path,
                                           Backend backend, std::int32_t gpu_device) {
  // Checked before any record reaches the engine, because the layout of those structs is fixed by
  // the header compiled in here.
  if (auto version = library->check_version(); !version) return std::unexpected(version.error());
  const auto& bytes = path.native();
  if (!is_valid_utf8(bytes)) return error(ErrorKind::InvalidArgument, fmt::format("non-UTF-8 path: {}", utf8_lossy(bytes)));
  if (auto at = nul_position(bytes)) return std::unexpected(interior_nul(*at));
  const auto& api = library->api();
  auto params = prepared<transcribe_model_load_params>(api.transcribe_model_load_params_init);
  params.backend = engine_id(backend);
  params.gpu_device = gpu_device;
  transcribe_model* handle = nullptr;
  const auto status = api.transcribe_model_load_file(bytes.c_str(), &params, &handle);
  // The Model owns the handle from here on. library is moved only on this path, as the failure
  // code below still needs it.
  if (status == 0) return std::shared_ptr<Model>(new Model(std::move(library), handle));
  const auto operation = "load " + bytes;
  // Status 8 with no device at all gets the hint about backend modules. With the status text "no
  // device", the message reads "load m.bin: no device (status 8); dynamic-backends builds require
  // ...".
  if (status == 8 && api.transcribe_backend_device_count() < 1) {
    const char* text = api.transcribe_status_string(status);
    auto shown = text ? copy_text(text) : fmt::format("status {}", status);
    return error(ErrorKind::Backend, fmt::format("{}: {} (status {}{}", operation, shown, status, kDynamicBackendsHint));
  }
  return std::unexpected(library->status_error(status, operation));
}

std::string Model::backend_name() const { return copy_text(library_->api().transcribe_model_backend(handle_)); }
std::string Model::arch() const { return copy_text(library_->api().transcribe_model_arch_string(handle_)); }
std::string Model::variant() const { return copy_text(library_->api().transcribe_model_variant_string(handle_)); }

bool Model::supports(std::int32_t feature) const { return library_->api().transcribe_model_supports(handle_, feature); }

Capabilities Model::capabilities() const {
  const auto& api = library_->api();
  auto record = prepared<transcribe_capabilities>(api.transcribe_capabilities_init);
  (void)api.transcribe_model_get_capabilities(handle_, &record);
  Capabilities caps;
  caps.sample_rate = record.sample_rate;
  caps.languages = text_list(record.languages, record.n_languages);
  caps.timestamp_kind = timestamp_kind_from(record.timestamp_kind);
  caps.supports_language_detect = record.supports_language_detect != 0;
  caps.supports_translate = record.supports_translate != 0;
  caps.supports_streaming = record.supports_streaming != 0;
  caps.supports_initial_prompt = record.supports_initial_prompt != 0;
  caps.max_samples = record.max_samples;
  caps.features = text_list(record.features, record.n_features);
  return caps;
}

bool Model::stream_active() const {
  // The answer can be out of date as soon as the lock is released, so run() and Stream::begin()
  // test the flag again under their own lock.
  std::lock_guard lock(lock_);
  return stream_active_;
}

// ---- Session ----

Result<Session> Session::create(std::shared_ptr<Model> model) {
  const auto& api = model->library_->api();
  auto params = prepared<transcribe_session_params>(api.transcribe_session_params_init);
  params.flags = 0;
  params.n_threads = 0;
  transcribe_session* handle = nullptr;
  const auto status = api.transcribe_session_init(model->handle_, &params, &handle);
  if (status != 0) return std::unexpected(model->library_->status_error(status, "session init"));
  // Moved only now, since the failure branch above still reads the library through model.
  return Session(std::move(model), handle);
}

// Also runs on a moved-from session, where the null handle skips the free and resetting an empty
// model_ does nothing. Clearing handle_ keeps a second call from freeing it twice.
void Session::release() {
  if (handle_ != nullptr) model_->library_->api().transcribe_session_free(handle_);
  handle_ = nullptr;
  model_.reset();  // after the session: the model may be freed with it
}

Session::~Session() { release(); }

// The source is left with a null handle, so only the new object frees the engine session.
Session::Session(Session&& other) noexcept
    : model_(std::move(other.model_)), handle_(std::exchange(other.handle_, nullptr)) {}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    // The old session has to go while model_ still holds its own model; assigning model_ first
    // could free that model under a live session.
    release();
    model_ = std::move(other.model_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

// ---- Runs ----

Result<RunResult> run(Session& session, const float* samples, std::uint64_t count, const RunParams& params) {
  Model& model = *session.model_;
  const auto& api = model.library_->api();
  // Parameters and length are checked before the lock is taken, so a bad request fails without
  // waiting for a run in progress on the same model.
  auto records = convert(api, params);
  if (!records) return std::unexpected(records.error());
  if (auto ok = check_length(count); !ok) return std::unexpected(ok.error());
  // records has reached its final place here, so the address stays valid through the engine call
  // below.
  if (params.whisper) records->run.whisper = &records->whisper;
  std::int32_t status = 0;
  {
    // Held for the whole engine call: runs from different sessions of one model take turns.
    // Testing the flag under the same lock keeps a stream from beginning between the test and the
    // run.
    std::lock_guard lock(model.lock_);
    if (model.stream_active_)
      return error(ErrorKind::ModelBusy, "a stream is active on this model; finish or drop it before run()");
    status = api.transcribe_run(session.handle_, samples, static_cast<std::int32_t>(count), &records->run);
  }
  // lock_ is no longer held here, so the caller must not start another run on this session until
  // read_result() has returned.
  if (status == 0) return read_result(session);
  // 13 maps to Aborted and 18 to OutputTruncated. For these two the output so far is copied into
  // partial; any other failure returns without it.
  if (status == 13 || status == 18) {
    auto failure = model.library_->status_error(status, "run");
    failure.partial = read_result(session);
    return std::unexpected(std::move(failure));
  }
  return std::unexpected(model.library_->status_error(status, "run"));
}

RunResult read_result(const Session& session) {
  const auto& api = session.model_->library_->api();
  const auto* handle = session.handle_;
  RunResult result;
  const auto n_segments = api.transcribe_n_segments(handle);
  const auto n_words = api.transcribe_n_words(handle);
  const auto n_tokens = api.transcribe_n_tokens(handle);
  result.text = copy_text(api.transcribe_full_text(handle));
  result.detected_language = copy_optional_text(api.transcribe_detected_language(handle));
  result.timestamp_kind = timestamp_kind_from(api.transcribe_returned_timestamp_kind(handle));
  // Each index is pushed whatever the getter returns, so position i in the vector is engine index
  // i, which keeps references such as first_word and first_token in step. A fresh record per turn
  // keeps values from carrying over. Words and tokens below work the same way.
  for (std::int32_t i = 0; i < n_segments; ++i) {
    auto r = prepared<transcribe_segment>(api.transcribe_segment_init);
    (void)api.transcribe_get_segment(handle, i, &r);
    result.segments.push_back({copy_text(r.text), r.start_ms, r.end_ms, r.confidence, r.first_word, r.n_words, r.reserved});
  }
  for (std::int32_t i = 0; i < n_words; ++i) {
    auto r = prepared<transcribe_word>(api.transcribe_word_init);
    (void)api.transcribe_get_word(handle, i, &r);
    result.words.push_back({copy_text(r.text), r.start_ms, r.end_ms, r.probability, r.first_token, r.segment});
  }
  for (std::int32_t i = 0; i < n_tokens; ++i) {
    auto r = prepared<transcribe_token>(api.transcribe_token_init);
    (void)api.transcribe_get_token(handle, i, &r);
    result.tokens.push_back({copy_text(r.text), r.id, r.probability, r.start_ms, r.end_ms, r.segment, r.word});
  }
  auto timings = prepared<transcribe_timings>(api.transcribe_timings_init);
  (void)api.transcribe_get_timings(handle, &timings);
  result.timings = {timings.audio_ms, timings.compute_us};
  return result;
}

// ---- Streams ----

Result<Stream> Stream::begin(Session& session, const RunParams& params) {
  Model& model = *session.model_;
  const auto& api = model.library_->api();
  auto records = convert(api, params);
  if (!records) return std::unexpected(records.error());
  if (params.whisper) records->run.whisper = &records->whisper;
  auto stream_params = prepared<transcribe_stream_params>(api.transcribe_stream_params_init);
  stream_params.commit_silence_ms = 0;
  stream_params.reserved0 = 0;
  stream_params.reserved1 = 0;
  // The test, the engine call and the setting of the flag share one lock; otherwise two threads
  // could both find the model free and both begin.
  std::lock_guard lock(model.lock_);
  if (model.stream_active_) return error(ErrorKind::ModelBusy, "a stream is already active on this model");
  const auto status = api.transcribe_stream_begin(session.handle_, &records->run, &stream_params);
  if (status != 0) return std::unexpected(model.library_->status_error(status, "stream begin"));
  // Set only once the engine has accepted the stream, so a failed begin leaves the model free for
  // other work.
  model.stream_active_ = true;
  // The stream keeps the bare address of the session, which must therefore neither be moved nor
  // destroyed before the stream is.
  return Stream(&session);
}

// A moved-from stream has no session and does nothing. After finalize() the engine's stream is
// still reset, but set_flag_ is false by then and the model's flag is left alone.
Stream::~Stream() {
  if (session_ != nullptr) reset(set_flag_);
}

Stream::Stream(Stream&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)), set_flag_(std::exchange(other.set_flag_, false)) {}

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    // The stream held so far is closed before its session_ is overwritten; otherwise nothing would
    // clear its model's flag and later runs there would fail as busy.
    if (session_ != nullptr) reset(set_flag_);
    session_ = std::exchange(other.session_, nullptr);
    set_flag_ = std::exchange(other.set_flag_, false);
  }
  return *this;
}

Result<StreamUpdate> Stream::feed(const float* samples, std::uint64_t count) {
  // Refused before the engine sees a sample, so the stream is unchanged and can be fed again.
  if (auto ok = check_length(count); !ok) return std::unexpected(ok.error());
  Model& model = *session_->model_;
  const auto& api = model.library_->api();
  auto update = prepared<transcribe_stream_update>(api.transcribe_stream_update_init);
  std::int32_t status = 0;
  {
    // Taken per chunk, not for the life of the stream. Between chunks another session's run() can
    // get the lock, but stream_active_ then turns it away.
    std::lock_guard lock(model.lock_);
    status = api.transcribe_stream_feed(session_->handle_, samples, static_cast<std::int32_t>(count), &update);
  }
  if (status != 0) return std::unexpected(model.library_->status_error(status, "stream feed"));
  return read_update(update);
}

Result<StreamUpdate> Stream::finalize() {
  Model& model = *session_->model_;
  const auto& api = model.library_->api();
  auto update = prepared<transcribe_stream_update>(api.transcribe_stream_update_init);
  std::int32_t status = 0;
  {
    std::lock_guard lock(model.lock_);
    status = api.transcribe_stream_finalize(session_->handle_, &update);
    // The flag is dropped whatever the status, so a failed finalize does not leave the model busy.
    // set_flag_ goes with it: if stream A is finalized, B begins and A is then destroyed, B's flag
    // stays set.
    if (set_flag_) model.stream_active_ = false;
    set_flag_ = false;
  }
  if (status != 0) return std::unexpected(model.library_->status_error(status, "stream finalize"));
  return read_update(update);
}

StreamText Stream::get_text() const {
  const auto& api = session_->model_->library_->api();
  auto record = prepared<transcribe_stream_text>(api.transcribe_stream_text_init);
  (void)api.transcribe_stream_get_text(session_->handle_, &record);
  // The three texts are copied into the result, which therefore does not change with later feeds.
  return {copy_text(record.text), copy_text(record.committed), copy_text(record.pending)};
}

// With clear_flag false the engine's stream is reset but the model stays marked as busy, and
// set_flag_ is kept so that a later finalize() or reset(true) can still clear the mark.
void Stream::reset(bool clear_flag) {
  Model& model = *session_->model_;
  std::lock_guard lock(model.lock_);
  (void)model.library_->api().transcribe_stream_reset(session_->handle_);
  // Only the flag this stream set is cleared: a later stream on the model
  // keeps its protection.
  if (clear_flag && set_flag_) model.stream_active_ = false;
  if (clear_flag) set_flag_ = false;
}

}  // namespace parlavo::transcribe_cpp
