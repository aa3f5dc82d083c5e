// The C interface of the engine. Every function checks its records and
// handles, never lets an exception out, and turns failures into statuses.

#include <memory>
#include <new>
#include <span>
#include <string>

#include "engine/transcribe/abi_support.hpp"
#include "engine/transcribe/include/transcribe.h"
#include "engine/transcribe/src/device.hpp"
#include "engine/transcribe/src/engine_model.hpp"
#include "engine/transcribe/src/engine_session.hpp"
#include "engine/transcribe/src/failure.hpp"
#include "engine/transcribe/src/log_sink.hpp"

namespace engine = parlavo::transcribe_engine;

// What a C `transcribe_model*` points to. It holds one share of the model and each session made
// from it holds another, so the handle may be freed while sessions still use the model.
struct transcribe_model {
  std::shared_ptr<engine::EngineModel> model;
};

// What a C `transcribe_session*` points to. It is the only owner of its session, so freeing it
// ends the last run's transcript, the stream and the strings lent out from them.
struct transcribe_session {
  std::unique_ptr<engine::EngineSession> session;
};

namespace {

constexpr const char* kVersion = "0.1.3";

using parlavo::transcribe_abi::check_record;
using parlavo::transcribe_abi::init_record;

// The C caller receives only the status, so the message goes to the log here, before it is lost.
transcribe_status report(const engine::Failure& failure) {
  engine::log_message(TRANSCRIBE_LOG_WARN, failure.message);
  return failure.status;
}

// Runs a function's body and turns whatever it throws into a status. The function is noexcept, so
// an exception that got past the handlers would end the process. Neither handler logs: such a
// failure shows in the status alone.
template <class Body>
transcribe_status guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return TRANSCRIBE_ERR_OUT_OF_MEMORY;
  } catch (...) {
    return TRANSCRIBE_ERR_BACKEND;
  }
}

// For calls whose value the caller does not need: success becomes TRANSCRIBE_OK and a failure is
// logged by `report`.
template <class T>
transcribe_status status_of(const engine::Outcome<T>& outcome) {
  return outcome ? TRANSCRIBE_OK : report(outcome.error());
}

// Names a back end for the refusal message in transcribe_model_load_file. The default also takes
// AUTO and numbers not listed, so the result is never null.
const char* backend_label(std::uint32_t backend) {
  switch (backend) {
    case TRANSCRIBE_BACKEND_METAL:
      return "metal";
    case TRANSCRIBE_BACKEND_VULKAN:
      return "vulkan";
    case TRANSCRIBE_BACKEND_CPU_ACCEL:
      return "accel";
    case TRANSCRIBE_BACKEND_CUDA:
      return "cuda";
    default:
      return "cpu";
  }
}

// Checks the caller's record and copies it into a request that no longer depends on the caller's
// memory. `params` is read only after check_record has passed it.
engine::Outcome<engine::RunRequest> request_of(const transcribe_run_params* params) {
  if (auto status = check_record(params); status != TRANSCRIBE_OK) return engine::failure(status, "bad run parameters");
  // The extension is optional, so null is fine. When present it is checked, but none of its fields
  // goes into the request.
  if (params->whisper != nullptr && check_record(params->whisper) != TRANSCRIBE_OK)
    return engine::failure(TRANSCRIBE_ERR_ABI_STRUCT_SIZE, "bad Whisper extension record");
  engine::RunRequest request;
  request.task = params->task;
  // A null language leaves the optional unset, and EngineSession::resolve then takes the first
  // language of the model. With one set, "en-US" is accepted by a model that lists just "en".
  if (params->language != nullptr) request.language = params->language;
  request.word_timestamps = params->word_timestamps != 0;
  request.single_segment = params->single_segment != 0;
  return request;
}

// A null pointer with a count of 0 is allowed and means no audio. A negative count is refused
// whatever the pointer.
bool bad_samples(const float* samples, int32_t n_samples) { return n_samples < 0 || (n_samples > 0 && samples == nullptr); }

// Callers run `bad_samples` first. A count of zero gives an empty span without using the pointer,
// and a negative one never reaches the cast, where it would become a huge size.
std::span<const float> span_of(const float* samples, int32_t n_samples) {
  return n_samples > 0 ? std::span<const float>(samples, static_cast<std::size_t>(n_samples)) : std::span<const float>{};
}

// Shared by feed and finalize so that both report the same set of fields. `update` must already
// have passed check_record.
void fill_update(const engine::StreamFigures& figures, transcribe_stream_update* update) {
  update->state = figures.state;
  update->revision = figures.revision;
  update->input_received_ms = figures.input_received_ms;
  update->committed_audio_ms = figures.committed_audio_ms;
  update->buffered_ms = figures.buffered_ms;
  update->committed_changed = figures.committed_changed ? 1 : 0;
  update->pending_changed = figures.pending_changed ? 1 : 0;
  update->decode_cpu_ms = figures.decode_cpu_ms;
}

// Copies item `index` of one list of the session's last result into the
// caller's record.
template <class Record, class Items, class Fill>
transcribe_status get_indexed(const transcribe_session* session, int32_t index, Record* record, Items items, Fill fill) {
  return guarded([&]() -> transcribe_status {
    if (session == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (auto status = check_record(record); status != TRANSCRIBE_OK) return status;
    // `items` has to return a reference to the session's own list. A copy would die at the end of
    // this body, and the text pointers that `fill` stores in the record would die with it.
    const auto& list = items(session->session->transcript());
    // The sign is tested before the cast, since -1 would turn into a very large index. With three
    // items 0 to 2 are valid; with an empty list every index is refused, and the record is left as
    // it was.
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    fill(*record, list[static_cast<std::size_t>(index)]);
    return TRANSCRIBE_OK;
  });
}

}  // namespace

extern "C" {

const char* transcribe_version(void) { return kVersion; }

void transcribe_log_set(transcribe_log_fn callback, void* user_data) { engine::set_log_callback(callback, user_data); }

// There is nothing to set up for the processor, so the call only logs. No other function here
// checks that it was made.
transcribe_status transcribe_init_backends_default(void) {
  return guarded([]() -> transcribe_status {
    engine::log_message(TRANSCRIBE_LOG_INFO, "backends ready: cpu");
    return TRANSCRIBE_OK;
  });
}

int32_t transcribe_backend_device_count(void) { return 1; }

void transcribe_backend_device_init(transcribe_device* device) { init_record(device); }

transcribe_status transcribe_get_backend_device(int32_t index, transcribe_device* device) {
  return guarded([&]() -> transcribe_status {
    if (auto status = check_record(device); status != TRANSCRIBE_OK) return status;
    // Index 0 is the only valid one, in step with the device count of 1.
    if (index != 0) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    const auto& cpu = engine::cpu_device();
    // The pointers lead into the static record of cpu_device, so they do not depend on a model or
    // session and the caller must not free them.
    device->name = cpu.name.c_str();
    device->description = cpu.description.c_str();
    device->backend = "cpu";
    device->driver = nullptr;
    device->total_memory = cpu.total_memory;
    device->free_memory = cpu.free_memory;
    device->kind = TRANSCRIBE_DEVICE_CPU;
    return TRANSCRIBE_OK;
  });
}

// AUTO counts as available because it ends up on the processor. transcribe_model_load_file relies
// on this answer to refuse the other back ends.
bool transcribe_backend_available(uint32_t backend) {
  return backend == TRANSCRIBE_BACKEND_AUTO || backend == TRANSCRIBE_BACKEND_CPU;
}

const char* transcribe_status_string(transcribe_status status) { return engine::status_text(status); }

void transcribe_model_load_params_init(transcribe_model_load_params* params) { init_record(params); }

// On success the caller owns `*out_model` and gives it back with transcribe_model_free. Once both
// pointers are known to be set, the output is nulled before the other checks, so a later failure
// leaves null there rather than an old value.
transcribe_status transcribe_model_load_file(const char* path, const transcribe_model_load_params* params,
                                             transcribe_model** out_model) {
  return guarded([&]() -> transcribe_status {
    if (path == nullptr || out_model == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    *out_model = nullptr;
    if (auto status = check_record(params); status != TRANSCRIBE_OK) return status;
    // Splits two kinds of refusal. A number above CUDA is an invalid argument; CUDA itself passes
    // here and is then refused below as a back end that is not available, with a message in the
    // log.
    if (params->backend > TRANSCRIBE_BACKEND_CUDA) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (!transcribe_backend_available(params->backend))
      return report({TRANSCRIBE_ERR_BACKEND, std::string("the ") + backend_label(params->backend) + " back end is not available"});
    auto model = engine::EngineModel::load(path);
    if (!model) return report(model.error());
    *out_model = new transcribe_model{std::move(*model)};
    return TRANSCRIBE_OK;
  });
}

// Null is fine, as delete ignores it. The model itself goes when the last session or stream that
// shares it is gone too.
void transcribe_model_free(transcribe_model* model) { delete model; }

const char* transcribe_model_backend(const transcribe_model* model) {
  return model != nullptr ? model->model->backend() : nullptr;
}

const char* transcribe_model_arch_string(const transcribe_model* model) {
  return model != nullptr ? model->model->architecture() : nullptr;
}

// The string belongs to the model's package: it is valid while the model lives and is not the
// caller's to free.
const char* transcribe_model_variant_string(const transcribe_model* model) {
  return model != nullptr ? model->model->package().variant.c_str() : nullptr;
}

// Streaming, translation and language detection are answered from the model file. Word times are a
// yes for any loaded model, and unknown feature numbers, like a null handle, give false.
bool transcribe_model_supports(const transcribe_model* model, int32_t feature) {
  if (model == nullptr) return false;
  const auto& package = model->model->package();
  switch (feature) {
    case TRANSCRIBE_FEATURE_STREAMING:
      return package.supports_streaming;
    case TRANSCRIBE_FEATURE_TRANSLATE:
      return package.supports_translate;
    case TRANSCRIBE_FEATURE_LANGUAGE_DETECT:
      return package.supports_language_detect;
    case TRANSCRIBE_FEATURE_WORD_TIMESTAMPS:
      return true;
    default:
      return false;  // no initial prompt: the decoder has no use for one
  }
}

void transcribe_capabilities_init(transcribe_capabilities* capabilities) { init_record(capabilities); }

// The language and feature arrays are lent from the model and stay valid while it lives; the
// caller copies what it wants to keep longer.
transcribe_status transcribe_model_get_capabilities(const transcribe_model* model, transcribe_capabilities* capabilities) {
  return guarded([&]() -> transcribe_status {
    if (model == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (auto status = check_record(capabilities); status != TRANSCRIBE_OK) return status;
    const auto& m = *model->model;
    const auto& package = m.package();
    capabilities->sample_rate = package.sample_rate;
    capabilities->n_languages = static_cast<int32_t>(m.language_list().size());
    capabilities->languages = m.language_list().data();
    // The finest kind a run can give. A run that did not ask for word times still returns segment
    // times, which transcribe_returned_timestamp_kind tells.
    capabilities->timestamp_kind = TRANSCRIBE_TIMESTAMPS_WORD;
    capabilities->supports_language_detect = package.supports_language_detect ? 1 : 0;
    capabilities->supports_translate = package.supports_translate ? 1 : 0;
    capabilities->supports_streaming = package.supports_streaming ? 1 : 0;
    capabilities->supports_initial_prompt = 0;
    // The same limit that EngineSession::run enforces: 30 * 60 * 16000 = 28800000 samples. One
    // more is refused as too long.
    capabilities->max_samples = engine::kMaxRunSamples;
    capabilities->n_features = static_cast<int32_t>(m.feature_list().size());
    capabilities->features = m.feature_list().data();
    return TRANSCRIBE_OK;
  });
}

void transcribe_session_params_init(transcribe_session_params* params) { init_record(params); }

// The new session copies the model's shared pointer, so it does not depend on the model handle
// staying open. `params` is checked, though no field of it is used. As with loading, the output is
// null after a failure past the first check.
transcribe_status transcribe_session_init(transcribe_model* model, const transcribe_session_params* params,
                                          transcribe_session** out_session) {
  return guarded([&]() -> transcribe_status {
    if (model == nullptr || out_session == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    *out_session = nullptr;
    if (auto status = check_record(params); status != TRANSCRIBE_OK) return status;
    *out_session = new transcribe_session{std::make_unique<engine::EngineSession>(model->model)};
    return TRANSCRIBE_OK;
  });
}

// Also drops a stream that is still running, without finalizing it. Null is ignored.
void transcribe_session_free(transcribe_session* session) { delete session; }

void transcribe_run_params_init(transcribe_run_params* params) { parlavo::transcribe_abi::init_run_params(params); }

void transcribe_whisper_run_ext_init(transcribe_whisper_run_ext* ext) { parlavo::transcribe_abi::init_whisper_run_ext(ext); }

// Decodes the whole recording before it returns. A bad argument, an active stream, too much audio
// or an unknown language is refused before the previous result is touched. A failure after that
// point leaves an empty transcript, because EngineSession::run clears the old one first.
transcribe_status transcribe_run(transcribe_session* session, const float* samples, int32_t n_samples,
                                 const transcribe_run_params* params) {
  return guarded([&]() -> transcribe_status {
    if (session == nullptr || bad_samples(samples, n_samples)) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    auto request = request_of(params);
    if (!request) return report(request.error());
    return status_of(session->session->run(span_of(samples, n_samples), *request));
  });
}

// Gives 0 for a null session and before the first run, so a loop over the count needs no check of
// its own.
int32_t transcribe_n_segments(const transcribe_session* session) {
  return session != nullptr ? static_cast<int32_t>(session->session->transcript().segments.size()) : 0;
}

// Also 0 after a run without word times: EngineSession::run then empties the word list but keeps
// the tokens.
int32_t transcribe_n_words(const transcribe_session* session) {
  return session != nullptr ? static_cast<int32_t>(session->session->transcript().words.size()) : 0;
}

int32_t transcribe_n_tokens(const transcribe_session* session) {
  return session != nullptr ? static_cast<int32_t>(session->session->transcript().tokens.size()) : 0;
}

// Null only for a null session; before the first run the text is empty. The pointer is valid until
// the next run replaces the transcript or the session is freed.
const char* transcribe_full_text(const transcribe_session* session) {
  return session != nullptr ? session->session->transcript().text.c_str() : nullptr;
}

// The entry of the model's language list that the last accepted run or stream was matched to, or
// the list's first when the request named none. It comes from the request, not from the audio.
const char* transcribe_detected_language(const transcribe_session* session) {
  return session != nullptr ? session->session->detected_language().c_str() : nullptr;
}

// NONE until a run has succeeded, then WORD or SEGMENT as that run was asked. Streams do not
// change it.
uint32_t transcribe_returned_timestamp_kind(const transcribe_session* session) {
  return session != nullptr ? session->session->timestamp_kind() : uint32_t{TRANSCRIBE_TIMESTAMPS_NONE};
}

void transcribe_segment_init(transcribe_segment* segment) { init_record(segment); }

transcribe_status transcribe_get_segment(const transcribe_session* session, int32_t index, transcribe_segment* segment) {
  return get_indexed(
      session, index, segment, [](const engine::Transcript& t) -> const auto& { return t.segments; },
      [](transcribe_segment& out, const engine::Segment& item) {
        out.start_ms = item.start_ms;
        out.end_ms = item.end_ms;
        out.confidence = item.confidence;
        out.first_word = item.first_word;
        out.n_words = item.n_words;
        // Lent from the session's transcript, not copied, so it ends with the next run. The same
        // holds for the text of words and tokens.
        out.text = item.text.c_str();
      });
}

void transcribe_word_init(transcribe_word* word) { init_record(word); }

transcribe_status transcribe_get_word(const transcribe_session* session, int32_t index, transcribe_word* word) {
  return get_indexed(
      session, index, word, [](const engine::Transcript& t) -> const auto& { return t.words; },
      [](transcribe_word& out, const engine::Word& item) {
        out.start_ms = item.start_ms;
        out.end_ms = item.end_ms;
        out.probability = item.probability;
        out.first_token = item.first_token;
        out.segment = item.segment;
        out.text = item.text.c_str();
      });
}

void transcribe_token_init(transcribe_token* token) {
  init_record(token);
  // Set after init_record so that this value is the one that remains. -1 marks a token without a
  // word, since 0 is a valid word index.
  if (token != nullptr) token->word = -1;
}

transcribe_status transcribe_get_token(const transcribe_session* session, int32_t index, transcribe_token* token) {
  return get_indexed(
      session, index, token, [](const engine::Transcript& t) -> const auto& { return t.tokens; },
      [](transcribe_token& out, const engine::Token& item) {
        out.id = item.id;
        out.probability = item.probability;
        out.start_ms = item.start_ms;
        out.end_ms = item.end_ms;
        out.segment = item.segment;
        // An index for transcribe_get_word, or -1 for every token when the run was made without
        // word times.
        out.word = item.word;
        out.text = item.text.c_str();
      });
}

void transcribe_timings_init(transcribe_timings* timings) { init_record(timings); }

// Both figures belong to runs; streams leave them alone and report their own through the update
// record. The compute time is wall-clock time and covers the search for speech, the decoding and
// the building of the transcript.
transcribe_status transcribe_get_timings(const transcribe_session* session, transcribe_timings* timings) {
  return guarded([&]() -> transcribe_status {
    if (session == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (auto status = check_record(timings); status != TRANSCRIBE_OK) return status;
    timings->audio_ms = session->session->audio_ms();
    timings->compute_us = session->session->compute_us();
    return TRANSCRIBE_OK;
  });
}

void transcribe_stream_params_init(transcribe_stream_params* params) { init_record(params); }

// Fails while another stream is active; a finalized one is replaced. Only the task and the
// language of the run parameters matter to a stream.
transcribe_status transcribe_stream_begin(transcribe_session* session, const transcribe_run_params* params,
                                          const transcribe_stream_params* stream_params) {
  return guarded([&]() -> transcribe_status {
    if (session == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    auto request = request_of(params);
    if (!request) return report(request.error());
    if (auto status = check_record(stream_params); status != TRANSCRIBE_OK) return status;
    // A pause of 0 ms selects the engine's default, and longer ones are capped at a minute: 90000
    // becomes 60000.
    return status_of(session->session->stream_begin(*request, stream_params->commit_silence_ms));
  });
}

void transcribe_stream_update_init(transcribe_stream_update* update) { init_record(update); }

// The update is written on success only, so after a failure the record holds what the caller left
// there. Feeding zero samples is allowed and hands the stream an empty span.
transcribe_status transcribe_stream_feed(transcribe_session* session, const float* samples, int32_t n_samples,
                                         transcribe_stream_update* update) {
  return guarded([&]() -> transcribe_status {
    if (session == nullptr || bad_samples(samples, n_samples)) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (auto status = check_record(update); status != TRANSCRIBE_OK) return status;
    auto figures = session->session->stream_feed(span_of(samples, n_samples));
    if (!figures) return report(figures.error());
    fill_update(*figures, update);
    return TRANSCRIBE_OK;
  });
}

// Once the stream counts as finalized, feeding it or finalizing it again is an invalid state. Its
// text can still be read, and the session takes runs and new streams again.
transcribe_status transcribe_stream_finalize(transcribe_session* session, transcribe_stream_update* update) {
  return guarded([&]() -> transcribe_status {
    if (session == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (auto status = check_record(update); status != TRANSCRIBE_OK) return status;
    auto figures = session->session->stream_finalize();
    if (!figures) return report(figures.error());
    fill_update(*figures, update);
    return TRANSCRIBE_OK;
  });
}

void transcribe_stream_text_init(transcribe_stream_text* text) { init_record(text); }

// Works during a stream and after its end, until a reset; without a stream it is an invalid state.
// The lengths count bytes, not characters, and leave out the closing zero.
transcribe_status transcribe_stream_get_text(const transcribe_session* session, transcribe_stream_text* text) {
  return guarded([&]() -> transcribe_status {
    if (session == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    if (auto status = check_record(text); status != TRANSCRIBE_OK) return status;
    auto texts = session->session->stream_text();
    if (!texts) return report(texts.error());
    text->text = texts->text.c_str();
    text->text_len = texts->text.size();
    text->committed = texts->committed.c_str();
    text->committed_len = texts->committed.size();
    text->pending = texts->pending.c_str();
    text->pending_len = texts->pending.size();
    text->revision = texts->revision;
    return TRANSCRIBE_OK;
  });
}

// Drops the stream in whatever state it is, and succeeds when there is none. The last run's
// transcript stays readable, and a new stream or run may start at once.
transcribe_status transcribe_stream_reset(transcribe_session* session) {
  return guarded([&]() -> transcribe_status {
    if (session == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
    session->session->stream_reset();
    return TRANSCRIBE_OK;
  });
}

}  // extern "C"
