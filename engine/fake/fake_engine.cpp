// The fake engine's C interface: answers from the script, traces every call
// with its decoded records.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/fake/fake_state.hpp"
#include "engine/transcribe/abi_support.hpp"
#include "engine/transcribe/include/transcribe.h"

namespace fake = parlavo::fake_engine;
using fake::Json;
using fake::OwnedText;
using fake::TextList;

// Everything here is taken from the script's config when the model is loaded; the model getters
// then answer from these members and not from the script. The pointers they return point into the
// model, so they end with transcribe_model_free.
struct transcribe_model {
  int id = 0;
  OwnedText arch;
  OwnedText variant;
  OwnedText backend;
  // Keyed by the feature number written as text, so feature 0 is looked up under "0".
  Json supports = Json::object();
  TextList languages;
  TextList features;
  Json capabilities = Json::object();
};

// One scripted segment, word or token. The whole JSON entry is kept, and the getters read the
// numbers from it only when asked, with a default for each missing key.
struct ResultItem {
  OwnedText text;
  Json fields = Json::object();
};

// Holds two separate sets of state: the result of the last run, written by load_result, and the
// stream's state, reset by transcribe_stream_begin and advanced by apply_stream_entry. Text
// pointers given to callers point into this object, so a later run or feed can replace what they
// refer to. Freeing the session leaves the model alone.
struct transcribe_session {
  int id = 0;
  transcribe_model* model = nullptr;
  OwnedText full_text;
  OwnedText detected_language;
  std::uint32_t timestamp_kind = 0;
  std::vector<ResultItem> segments;
  std::vector<ResultItem> words;
  std::vector<ResultItem> tokens;
  // Set by a successful begin, cleared by a successful finalize or by reset. While it is set, a
  // run or a second begin gets TRANSCRIBE_ERR_INVALID_STATE.
  bool stream_active = false;
  // Total since begin; times are derived from this total and not summed feed by feed.
  std::int64_t stream_samples = 0;
  // The received time at the moment the committed text last changed.
  std::int64_t committed_ms = 0;
  // Goes up by one for an update that changes either text, and also by just one when both change
  // together.
  std::uint32_t revision = 0;
  OwnedText first_text;
  OwnedText committed;
  OwnedText pending;
};

namespace {

const std::vector<std::string> kDefaultLanguages{"en", "de"};

// Adds one because the traces use id 0 for a null handle or a failed creation; a counter value of
// 0 gives id 1.
int next_id(const char* counter) { return static_cast<int>(fake::script().next(counter)) + 1; }

// A text field of a script entry: absent -> fallback, null -> NULL.
OwnedText field(const Json& entry, const char* key, std::string_view fallback) {
  // The key must be known to exist before the lookup below, since operator[] on a const Json does
  // not insert a missing key.
  if (!entry.is_object() || !entry.contains(key)) return {true, std::string(fallback)};
  return OwnedText::from(entry[key], fallback);
}

// A Json string cannot be built from a null pointer, so NULL is traced as JSON null and stays
// distinct from the empty text.
Json text_json(const char* text) { return text ? Json(text) : Json(nullptr); }

using parlavo::transcribe_abi::check_record;
using parlavo::transcribe_abi::init_record;

// Shared by the init functions that need nothing beyond init_record. The run parameters and the
// Whisper extension have initialisers of their own and write their traces themselves.
template <class Record>
void traced_init(const char* fn, Record* record) {
  init_record(record);
  fake::trace({{"fn", fn}});
}

// Takes a reference, so the caller tests the pointer first, as the run parameter overload below
// does.
Json decode(const transcribe_whisper_run_ext& w) {
  return {{"struct_size", w.struct_size},
          {"initial_prompt", text_json(w.initial_prompt)},
          {"no_context", w.no_context},
          {"best_of", w.best_of},
          {"temperature", w.temperature},
          {"temperature_inc", w.temperature_inc},
          {"entropy_thold", w.entropy_thold},
          {"logprob_thold", w.logprob_thold},
          {"no_speech_thold", w.no_speech_thold},
          {"beam_size", w.beam_size},
          {"length_penalty", w.length_penalty},
          {"audio_ctx", w.audio_ctx}};
}

// Turns the request into JSON during the call, while the caller's strings still exist. Absent
// parameters and an absent Whisper extension both become JSON null, so a trace tells "not passed"
// from "passed with defaults".
Json decode(const transcribe_run_params* p) {
  if (p == nullptr) return nullptr;
  return {{"struct_size", p->struct_size},
          {"task", p->task},
          {"word_timestamps", p->word_timestamps},
          {"single_segment", p->single_segment},
          {"no_fallback", p->no_fallback},
          {"language", text_json(p->language)},
          {"target_language", text_json(p->target_language)},
          {"print_progress", p->print_progress},
          {"whisper", p->whisper ? decode(*p->whisper) : Json(nullptr)},
          {"n_threads", p->n_threads}};
}

// The outer record has to pass before its whisper pointer is read. The extension is optional: it
// is checked only when set, and its status then becomes the result.
transcribe_status check_run_params(const transcribe_run_params* params) {
  if (auto status = check_record(params); status != TRANSCRIBE_OK) return status;
  if (params->whisper != nullptr) return check_record(params->whisper);
  return TRANSCRIBE_OK;
}

// Starts from the script's "model" object and lays the "models" entry for this file name over it.
// With "model" {"arch": "a", "variant": "x"} and "models" {"m.bin": {"variant": "y"}}, the path
// dir/m.bin gives arch "a" and variant "y". The merge is shallow: a "capabilities" object in the
// file's entry replaces the general one as a whole.
Json model_config(const Json& script, const std::string& path) {
  Json config = script.value("model", Json::object());
  const auto name = std::filesystem::path(path).filename().string();
  if (script.contains("models") && script["models"].contains(name)) config.update(script["models"][name]);
  return config;
}

// Anything but an array gives an empty list, and an entry without "text" gets the empty text.
std::vector<ResultItem> items(const Json& list) {
  std::vector<ResultItem> out;
  if (!list.is_array()) return out;
  for (const auto& entry : list) out.push_back({field(entry, "text", ""), entry});
  return out;
}

// Null for an index outside the list. The pointer refers into the vector, so it must not be kept
// across a call to load_result, which replaces the lists.
const ResultItem* item_at(const std::vector<ResultItem>& list, int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return nullptr;
  return &list[static_cast<std::size_t>(index)];
}

// Answers a segment, word or token getter from the session's result.
template <class Record, class Fill>
transcribe_status get_result_item(const char* fn, const transcribe_session* session, int32_t index, Record* record,
                                  std::vector<ResultItem> transcribe_session::*list, Fill fill) {
  // The session is tested before anything else because the next line reads its list; that read
  // happens only while the status is still OK.
  transcribe_status status = session == nullptr ? TRANSCRIBE_ERR_INVALID_ARGUMENT : check_record(record);
  const ResultItem* item = status == TRANSCRIBE_OK ? item_at(session->*list, index) : nullptr;
  if (status == TRANSCRIBE_OK && item == nullptr) status = TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (item != nullptr) {
    fill(*record, *item);
    // Set here for all three record types, so the fill functions deal only with the numbers. The
    // text stays owned by the session; the caller has to copy it before the next run or the
    // session's release.
    record->text = item->text.c_str();
  }
  fake::trace({{"fn", fn}, {"session", session ? session->id : 0}, {"index", index},
               {"struct_size", record ? Json(record->struct_size) : Json(nullptr)}, {"status", status}});
  return status;
}

// Replaces the whole result of the previous run, so nothing of it shows through when the new
// script entry is shorter. transcribe_run calls it after checking the session and the parameters,
// both of which are read here without a test.
void load_result(transcribe_session* session, const Json& run, const transcribe_run_params* params) {
  session->full_text = field(run, "text", "fake transcript");
  const char* asked = params->language;
  // The script's value comes first, then the language the caller asked for, then "en". A request
  // for "de" with no scripted language therefore reports "de".
  session->detected_language = field(run, "detected_language", asked ? asked : "en");
  session->timestamp_kind = run.value("timestamp_kind", 1U);
  // The presence of the key decides, not its content: "segments": [] gives no segments, while a
  // missing key gives one segment holding the full text.
  if (run.contains("segments")) {
    session->segments = items(run["segments"]);
  } else {
    session->segments.clear();
    // The made-up segment has no fields, so its getter reports 0 for both times and 1.0 for
    // confidence. A null or empty full text yields no segment.
    if (session->full_text.present && !session->full_text.text.empty())
      session->segments.push_back({session->full_text, Json::object()});
  }
  // Words and tokens are not derived from the text; without their keys the lists become empty.
  session->words = items(run.value("words", Json::array()));
  session->tokens = items(run.value("tokens", Json::array()));
}

// A missing key means "unchanged" here, whereas field() would put in a fixed fallback. A feed
// entry thus needs to name only the text that it changes.
fake::OwnedText stream_text(const Json& entry, const char* key, const OwnedText& previous) {
  if (!entry.is_object() || !entry.contains(key)) return previous;
  return OwnedText::from(entry[key], "");
}

// Applies one script entry to the stream and reports the outcome in the update record. Feed passes
// its sample count; finalize passes 0, so the received time stays put while the texts may still
// change.
void apply_stream_entry(transcribe_session* session, const Json& entry, int32_t n_samples, transcribe_stream_update* update) {
  session->stream_samples += n_samples;
  const auto committed = stream_text(entry, "committed", session->committed);
  const auto pending = stream_text(entry, "pending", session->pending);
  // Has to be worked out before the new texts are stored below, or the comparison would find no
  // difference. Presence counts as well as content, so going from the empty text to null is a
  // change.
  const bool committed_changed = committed.present != session->committed.present || committed.text != session->committed.text;
  const bool pending_changed = pending.present != session->pending.present || pending.text != session->pending.text;
  session->committed = committed;
  session->pending = pending;
  // 16 samples make one millisecond, which is a rate of 16 kHz. Dividing the running total keeps
  // remainders from being lost: two feeds of 24 samples give 48 / 16 = 3 ms, where dividing each
  // feed would give 1 + 1 = 2.
  const std::int64_t received_ms = session->stream_samples / 16;
  // New committed text is taken to cover all audio received so far, including the samples of this
  // call.
  if (committed_changed) session->committed_ms = received_ms;
  if (committed_changed || pending_changed) ++session->revision;
  // transcribe_stream_finalize overwrites this with 2 after the call.
  update->state = 1;
  update->revision = session->revision;
  update->input_received_ms = received_ms;
  // The script can state another value for this update alone; it is not stored in the session, so
  // the next update starts again from committed_ms.
  update->committed_audio_ms = entry.value("committed_audio_ms", session->committed_ms);
  // With 16000 samples received and the last commit at 8000, this is 1000 - 500 = 500 ms.
  update->buffered_ms = static_cast<uint64_t>(received_ms - update->committed_audio_ms);
  update->committed_changed = committed_changed ? 1 : 0;
  update->pending_changed = pending_changed ? 1 : 0;
  update->decode_cpu_ms = entry.is_object() ? entry.value("decode_cpu_ms", 0U) : 0U;
}

}  // namespace

extern "C" {

// The text is copied to thread-local storage because the local script value is gone once the
// function returns, while the caller still holds the pointer.
const char* transcribe_version(void) {
  thread_local OwnedText version;  // valid until this thread's next call
  const auto script = fake::script().current();
  version = field(script, "version", "0.1.3");
  fake::trace({{"fn", "transcribe_version"}, {"version", text_json(version.c_str())}});
  return version.c_str();
}

void transcribe_log_set(transcribe_log_fn callback, void* user_data) {
  fake::set_log(callback, user_data);
  // Only whether each pointer is set is traced, since addresses differ from one process to the
  // next.
  fake::trace({{"fn", "transcribe_log_set"}, {"callback", callback != nullptr}, {"user_data", user_data != nullptr}});
}

// Sends the scripted log lines before it works out the status, so they are emitted even when the
// scripted outcome is a failure.
transcribe_status transcribe_init_backends_default(void) {
  const auto entry = fake::script().current().value("init_backends", Json::object());
  for (const auto& log : entry.value("logs", Json::array()))
    fake::emit_log(log.value("level", 1), log.value("text", std::string()));
  const auto status = fake::status_of(entry);
  fake::trace({{"fn", "transcribe_init_backends_default"}, {"status", status}});
  return status;
}

int32_t transcribe_backend_device_count(void) {
  const auto script = fake::script().current();
  const auto devices = script.value("devices", Json::array({Json::object()}));
  // The count can be scripted apart from the list. With one device and a "device_count" of 3,
  // indexes 1 and 2 are announced, but transcribe_get_backend_device refuses them.
  const int32_t count = script.value("device_count", static_cast<int32_t>(devices.size()));
  fake::trace({{"fn", "transcribe_backend_device_count"}, {"count", count}});
  return count;
}

void transcribe_backend_device_init(transcribe_device* device) {
  traced_init("transcribe_backend_device_init", device);
}

transcribe_status transcribe_get_backend_device(int32_t index, transcribe_device* device) {
  thread_local std::array<OwnedText, 4> texts;  // valid until this thread's next call
  const auto script = fake::script().current();
  const auto devices = script.value("devices", Json::array({Json::object()}));
  transcribe_status status = check_record(device);
  if (status == TRANSCRIBE_OK && (index < 0 || static_cast<std::size_t>(index) >= devices.size())) status = TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (status == TRANSCRIBE_OK) {
    const auto& entry = devices[static_cast<std::size_t>(index)];
    // The record is filled in below whatever this status is, so a scripted failure still carries
    // the device's values.
    status = fake::status_of(entry);
    // All four texts are replaced before any pointer is taken, because assigning to them
    // afterwards could leave the record with dangling pointers.
    texts = {field(entry, "name", "CPU"), field(entry, "description", "fake processor"), field(entry, "backend", "cpu"),
             entry.contains("driver") ? field(entry, "driver", "") : OwnedText{}};
    device->name = texts[0].c_str();
    device->description = texts[1].c_str();
    device->backend = texts[2].c_str();
    device->driver = texts[3].c_str();
    device->total_memory = entry.value("total_memory", 0ULL);
    device->free_memory = entry.value("free_memory", 0ULL);
    device->kind = entry.value("kind", 0U);
  }
  fake::trace({{"fn", "transcribe_get_backend_device"}, {"index", index}, {"struct_size", device ? Json(device->struct_size) : Json(nullptr)}, {"status", status}});
  return status;
}

bool transcribe_backend_available(uint32_t backend) {
  // Holds engine ids as given by engine_id in the binding: without a script entry, 0 (Auto) and 1
  // (Cpu) are available.
  const auto available = fake::script().current().value("backends_available", Json::array({0, 1}));
  bool answer = false;
  for (const auto& id : available) answer = answer || id.get<uint32_t>() == backend;
  fake::trace({{"fn", "transcribe_backend_available"}, {"backend", backend}, {"available", answer}});
  return answer;
}

// The built-in text is found by using the status as an index, so the order of the table matters: 0
// is "ok" and 3 is "file not found". A code outside the table gives NULL unless the script
// supplies a text for it.
const char* transcribe_status_string(transcribe_status status) {
  static const std::vector<std::string> texts{"ok", "invalid argument", "not implemented", "file not found",
                                              "invalid model file", "unsupported model architecture", "model data damaged",
                                              "out of memory", "backend error", "invalid state", "unsupported language",
                                              "unsupported task", "unsupported feature", "aborted", "struct size mismatch",
                                              "unsupported sample rate", "unsupported parameter", "input too long",
                                              "output truncated"};
  thread_local OwnedText overridden;
  const auto script = fake::script().current();
  const char* answer = (status >= 0 && static_cast<std::size_t>(status) < texts.size()) ? texts[static_cast<std::size_t>(status)].c_str() : nullptr;
  const auto key = std::to_string(status);
  // Overrides are keyed by the code in decimal and are looked up for codes outside the table too,
  // so a script can name an unknown status such as "99".
  if (script.contains("status_strings") && script["status_strings"].contains(key)) {
    overridden = OwnedText::from(script["status_strings"][key], "");
    answer = overridden.c_str();
  }
  fake::trace({{"fn", "transcribe_status_string"}, {"status", status}, {"text", text_json(answer)}});
  return answer;
}

void transcribe_model_load_params_init(transcribe_model_load_params* params) {
  traced_init("transcribe_model_load_params_init", params);
}

// Checks run from the arguments through the params record and the file to the scripted status, and
// the first failure wins. On failure a non-null out_model is set to null, so the caller never
// finds a stale handle there.
transcribe_status transcribe_model_load_file(const char* path, const transcribe_model_load_params* params,
                                                                                     transcribe_model** out_model) {
  const auto script = fake::script().current();
  // A std::string cannot be built from NULL, so a null path is read as empty here and refused by
  // the check below.
  const auto config = model_config(script, path ? path : "");
  fake::delay(config);
  transcribe_status status = (path == nullptr || out_model == nullptr) ? TRANSCRIBE_ERR_INVALID_ARGUMENT : check_record(params);
  // The path is known to be non-null by now, as a null one has already set an error status. With
  // "require_file" false, a script can load a model from a path that does not exist.
  if (status == TRANSCRIBE_OK && config.value("require_file", true) && !std::filesystem::exists(path)) status = TRANSCRIBE_ERR_FILE_NOT_FOUND;
  if (status == TRANSCRIBE_OK) status = fake::status_of(config);
  int id = 0;
  if (status == TRANSCRIBE_OK) {
    auto* model = new transcribe_model;
    // The id is drawn only on success, so failed loads leave no gap in the numbering and are
    // traced as model 0.
    model->id = id = next_id("model");
    model->arch = field(config, "arch", "whisper");
    model->variant = field(config, "variant", "fake");
    model->backend = field(config, "backend", "cpu");
    // By default only feature 0 is supported, the one the binding calls kFeatureInitialPrompt.
    model->supports = config.value("supports", Json{{"0", true}});
    model->capabilities = config.value("capabilities", Json::object());
    model->languages.assign(model->capabilities.value("languages", Json(nullptr)), kDefaultLanguages);
    model->features.assign(model->capabilities.value("features", Json(nullptr)), {});
    *out_model = model;
  } else if (out_model != nullptr) {
    *out_model = nullptr;
  }
  Json decoded = params ? Json{{"struct_size", params->struct_size}, {"backend", params->backend}, {"gpu_device", params->gpu_device}} : Json(nullptr);
  fake::trace({{"fn", "transcribe_model_load_file"}, {"path", text_json(path)}, {"params", decoded}, {"status", status}, {"model", id}});
  return status;
}

void transcribe_model_free(transcribe_model* model) {
  // Traced before the delete, since the id is read from the model.
  fake::trace({{"fn", "transcribe_model_free"}, {"model", model ? model->id : 0}});
  delete model;
}

const char* transcribe_model_backend(const transcribe_model* model) {
  fake::trace({{"fn", "transcribe_model_backend"}, {"model", model ? model->id : 0}});
  // The text stays owned by the model and must be copied before the model is freed; the arch and
  // variant getters below work the same way.
  return model ? model->backend.c_str() : nullptr;
}

const char* transcribe_model_arch_string(const transcribe_model* model) {
  fake::trace({{"fn", "transcribe_model_arch_string"}, {"model", model ? model->id : 0}});
  return model ? model->arch.c_str() : nullptr;
}

const char* transcribe_model_variant_string(const transcribe_model* model) {
  fake::trace({{"fn", "transcribe_model_variant_string"}, {"model", model ? model->id : 0}});
  return model ? model->variant.c_str() : nullptr;
}

bool transcribe_model_supports(const transcribe_model* model, int32_t feature) {
  // A feature that the script does not list counts as unsupported.
  const bool answer = model != nullptr && model->supports.value(std::to_string(feature), false);
  fake::trace({{"fn", "transcribe_model_supports"}, {"model", model ? model->id : 0}, {"feature", feature}, {"answer", answer}});
  return answer;
}

void transcribe_capabilities_init(transcribe_capabilities* capabilities) {
  traced_init("transcribe_capabilities_init", capabilities);
}

transcribe_status transcribe_model_get_capabilities(const transcribe_model* model,
                                                                                           transcribe_capabilities* capabilities) {
  transcribe_status status = model == nullptr ? TRANSCRIBE_ERR_INVALID_ARGUMENT : check_record(capabilities);
  if (status == TRANSCRIBE_OK) {
    const auto& c = model->capabilities;
    // The script keys are partly shorter than the record's fields: "language_detect", "translate",
    // "streaming" and "initial_prompt" fill the supports_ fields, and all four default to true.
    capabilities->sample_rate = c.value("sample_rate", 16000U);
    // The count and the pointer can be scripted independently of the real list, so a script can
    // announce languages and still hand out a null array. Left alone, the count is the length of
    // the list, 2 for "en" and "de".
    capabilities->n_languages = c.value("n_languages", static_cast<int32_t>(model->languages.pointers.size()));
    capabilities->languages = c.value("null_languages", false) ? nullptr : model->languages.pointers.data();
    capabilities->timestamp_kind = c.value("timestamp_kind", 1U);
    capabilities->supports_language_detect = c.value("language_detect", true) ? 1 : 0;
    capabilities->supports_translate = c.value("translate", true) ? 1 : 0;
    capabilities->supports_streaming = c.value("streaming", true) ? 1 : 0;
    capabilities->supports_initial_prompt = c.value("initial_prompt", true) ? 1 : 0;
    capabilities->max_samples = c.value("max_samples", 0ULL);
    capabilities->n_features = static_cast<int32_t>(model->features.pointers.size());
    // Both arrays belong to the model, so the caller has to copy the names while the model lives.
    capabilities->features = model->features.pointers.data();
  }
  fake::trace({{"fn", "transcribe_model_get_capabilities"}, {"model", model ? model->id : 0},
               {"struct_size", capabilities ? Json(capabilities->struct_size) : Json(nullptr)}, {"status", status}});
  return status;
}

void transcribe_session_params_init(transcribe_session_params* params) {
  traced_init("transcribe_session_params_init", params);
}

// Follows the same pattern as loading a model: arguments, record, then the scripted status, with
// an id drawn only on success and a null handle written on failure.
transcribe_status transcribe_session_init(transcribe_model* model, const transcribe_session_params* params,
                                                                                  transcribe_session** out_session) {
  const auto entry = fake::script().current().value("session", Json::object());
  fake::delay(entry);
  transcribe_status status = (model == nullptr || out_session == nullptr) ? TRANSCRIBE_ERR_INVALID_ARGUMENT : check_record(params);
  if (status == TRANSCRIBE_OK) status = fake::status_of(entry);
  int id = 0;
  if (status == TRANSCRIBE_OK) {
    auto* session = new transcribe_session;
    session->id = id = next_id("session");
    session->model = model;
    *out_session = session;
  } else if (out_session != nullptr) {
    *out_session = nullptr;
  }
  Json decoded = params ? Json{{"struct_size", params->struct_size}, {"flags", params->flags}, {"n_threads", params->n_threads}} : Json(nullptr);
  fake::trace({{"fn", "transcribe_session_init"}, {"model", model ? model->id : 0}, {"params", decoded}, {"status", status}, {"session", id}});
  return status;
}

void transcribe_session_free(transcribe_session* session) {
  fake::trace({{"fn", "transcribe_session_free"}, {"session", session ? session->id : 0}});
  delete session;
}

void transcribe_run_params_init(transcribe_run_params* params) {
  parlavo::transcribe_abi::init_run_params(params);
  fake::trace({{"fn", "transcribe_run_params_init"}});
}

void transcribe_whisper_run_ext_init(transcribe_whisper_run_ext* ext) {
  parlavo::transcribe_abi::init_whisper_run_ext(ext);
  fake::trace({{"fn", "transcribe_whisper_run_ext_init"}});
}

transcribe_status transcribe_run(transcribe_session* session, const float* samples, int32_t n_samples,
                                                                         const transcribe_run_params* params) {
  const auto script = fake::script().current();
  // The counter moves on before the arguments are checked, so a refused run also uses up a script
  // entry.
  const auto run = fake::Script::pick(script.value("runs", Json::array()), fake::script().next("run"));
  fake::delay(run);
  // A null sample pointer is accepted only together with a count of 0.
  transcribe_status status = (session == nullptr || n_samples < 0 || (n_samples > 0 && samples == nullptr))
                                 ? TRANSCRIBE_ERR_INVALID_ARGUMENT
                                 : check_run_params(params);
  if (status == TRANSCRIBE_OK && session->stream_active) status = TRANSCRIBE_ERR_INVALID_STATE;
  if (status == TRANSCRIBE_OK) status = fake::status_of(run);
  // An aborted or truncated run still delivers a result for the getters. After other failures the
  // result of the previous run stays in place.
  if (status == TRANSCRIBE_OK || status == TRANSCRIBE_ERR_ABORTED || status == TRANSCRIBE_ERR_OUTPUT_TRUNCATED) load_result(session, run, params);
  fake::trace({{"fn", "transcribe_run"}, {"session", session ? session->id : 0}, {"n_samples", n_samples}, {"params", decode(params)}, {"status", status}});
  return status;
}

// A null session counts as having no items; the word and token counts do the same.
int32_t transcribe_n_segments(const transcribe_session* session) {
  const auto n = session ? static_cast<int32_t>(session->segments.size()) : 0;
  fake::trace({{"fn", "transcribe_n_segments"}, {"session", session ? session->id : 0}, {"count", n}});
  return n;
}

int32_t transcribe_n_words(const transcribe_session* session) {
  const auto n = session ? static_cast<int32_t>(session->words.size()) : 0;
  fake::trace({{"fn", "transcribe_n_words"}, {"session", session ? session->id : 0}, {"count", n}});
  return n;
}

int32_t transcribe_n_tokens(const transcribe_session* session) {
  const auto n = session ? static_cast<int32_t>(session->tokens.size()) : 0;
  fake::trace({{"fn", "transcribe_n_tokens"}, {"session", session ? session->id : 0}, {"count", n}});
  return n;
}

const char* transcribe_full_text(const transcribe_session* session) {
  fake::trace({{"fn", "transcribe_full_text"}, {"session", session ? session->id : 0}});
  // Points into the session, and the next run that loads a result replaces the text.
  return session ? session->full_text.c_str() : nullptr;
}

const char* transcribe_detected_language(const transcribe_session* session) {
  fake::trace({{"fn", "transcribe_detected_language"}, {"session", session ? session->id : 0}});
  return session ? session->detected_language.c_str() : nullptr;
}

uint32_t transcribe_returned_timestamp_kind(const transcribe_session* session) {
  fake::trace({{"fn", "transcribe_returned_timestamp_kind"}, {"session", session ? session->id : 0}});
  return session ? session->timestamp_kind : 0;
}

void transcribe_segment_init(transcribe_segment* segment) { traced_init("transcribe_segment_init", segment); }

transcribe_status transcribe_get_segment(const transcribe_session* session, int32_t index, transcribe_segment* segment) {
  return get_result_item("transcribe_get_segment", session, index, segment, &transcribe_session::segments,
                         [](transcribe_segment& out, const ResultItem& item) {
                           out.start_ms = item.fields.value("start_ms", 0LL);
                           out.end_ms = item.fields.value("end_ms", 0LL);
                           out.confidence = item.fields.value("confidence", 1.0F);
                         });
}

void transcribe_word_init(transcribe_word* word) { traced_init("transcribe_word_init", word); }

transcribe_status transcribe_get_word(const transcribe_session* session, int32_t index, transcribe_word* word) {
  return get_result_item("transcribe_get_word", session, index, word, &transcribe_session::words,
                         [](transcribe_word& out, const ResultItem& item) {
                           out.start_ms = item.fields.value("start_ms", 0LL);
                           out.end_ms = item.fields.value("end_ms", 0LL);
                           out.probability = item.fields.value("probability", 1.0F);
                           out.segment = item.fields.value("segment", 0U);
                         });
}

void transcribe_token_init(transcribe_token* token) { traced_init("transcribe_token_init", token); }

transcribe_status transcribe_get_token(const transcribe_session* session, int32_t index, transcribe_token* token) {
  return get_result_item("transcribe_get_token", session, index, token, &transcribe_session::tokens,
                         [](transcribe_token& out, const ResultItem& item) {
                           // Only the id and the probability come from the script; a token's other
                           // numbers stay as the caller's record had them.
                           out.id = item.fields.value("id", 0U);
                           out.probability = item.fields.value("probability", 1.0F);
                         });
}

void transcribe_timings_init(transcribe_timings* timings) { traced_init("transcribe_timings_init", timings); }

// Checks the session and the record but writes no times, so the caller reads back what the record
// held before the call.
transcribe_status transcribe_get_timings(const transcribe_session* session, transcribe_timings* timings) {
  transcribe_status status = session == nullptr ? TRANSCRIBE_ERR_INVALID_ARGUMENT : check_record(timings);
  fake::trace({{"fn", "transcribe_get_timings"}, {"session", session ? session->id : 0},
               {"struct_size", timings ? Json(timings->struct_size) : Json(nullptr)}, {"status", status}});
  return status;
}

void transcribe_stream_params_init(transcribe_stream_params* params) {
  traced_init("transcribe_stream_params_init", params);
}

// Starts a stream after both parameter records have passed. A refused begin changes nothing in the
// session, and a successful one leaves the last run's result untouched.
transcribe_status transcribe_stream_begin(transcribe_session* session, const transcribe_run_params* params,
                                                                                  const transcribe_stream_params* stream_params) {
  const auto stream = fake::script().current().value("stream", Json::object());
  const auto entry = stream.value("begin", Json::object());
  fake::delay(entry);
  transcribe_status status = session == nullptr ? TRANSCRIBE_ERR_INVALID_ARGUMENT : check_run_params(params);
  if (status == TRANSCRIBE_OK) status = check_record(stream_params);
  if (status == TRANSCRIBE_OK && session->stream_active) status = TRANSCRIBE_ERR_INVALID_STATE;
  if (status == TRANSCRIBE_OK) status = fake::status_of(entry);
  if (status == TRANSCRIBE_OK) {
    session->stream_active = true;
    // Everything that apply_stream_entry builds up starts afresh, so a session can carry several
    // streams one after another.
    session->stream_samples = 0;
    session->committed_ms = 0;
    session->revision = 0;
    // Present but empty: a first entry with "" is then no change, while one with null is.
    session->committed = {true, ""};
    session->pending = {true, ""};
    // Fixed for the whole stream; feeds and finalize leave it as it is.
    session->first_text = field(stream, "first_text", "");
  }
  Json decoded_stream = stream_params ? Json{{"struct_size", stream_params->struct_size},
                                             {"commit_silence_ms", stream_params->commit_silence_ms},
                                             {"reserved0", stream_params->reserved0},
                                             {"reserved1", stream_params->reserved1}}
                                      : Json(nullptr);
  fake::trace({{"fn", "transcribe_stream_begin"}, {"session", session ? session->id : 0}, {"params", decode(params)},
               {"stream_params", decoded_stream}, {"status", status}});
  return status;
}

void transcribe_stream_update_init(transcribe_stream_update* update) {
  traced_init("transcribe_stream_update_init", update);
}

transcribe_status transcribe_stream_feed(transcribe_session* session, const float* samples, int32_t n_samples,
                                                                                 transcribe_stream_update* update) {
  const auto stream = fake::script().current().value("stream", Json::object());
  // The counter is not restarted by begin, so a second stream goes on with the entry after the
  // last one used. Refused feeds use up an entry too.
  const auto entry = fake::Script::pick(stream.value("feeds", Json::array()), fake::script().next("feed"));
  fake::delay(entry);
  transcribe_status status = (session == nullptr || n_samples < 0 || (n_samples > 0 && samples == nullptr))
                                 ? TRANSCRIBE_ERR_INVALID_ARGUMENT
                                 : check_record(update);
  // The session is read only while the status is OK, which rules out a null one.
  if (status == TRANSCRIBE_OK && !session->stream_active) status = TRANSCRIBE_ERR_INVALID_STATE;
  if (status == TRANSCRIBE_OK) status = fake::status_of(entry);
  if (status == TRANSCRIBE_OK) apply_stream_entry(session, entry, n_samples, update);
  fake::trace({{"fn", "transcribe_stream_feed"}, {"session", session ? session->id : 0}, {"n_samples", n_samples}, {"status", status}});
  return status;
}

transcribe_status transcribe_stream_finalize(transcribe_session* session, transcribe_stream_update* update) {
  const auto stream = fake::script().current().value("stream", Json::object());
  const auto entry = stream.value("finalize", Json::object());
  fake::delay(entry);
  transcribe_status status = session == nullptr ? TRANSCRIBE_ERR_INVALID_ARGUMENT : check_record(update);
  if (status == TRANSCRIBE_OK && !session->stream_active) status = TRANSCRIBE_ERR_INVALID_STATE;
  if (status == TRANSCRIBE_OK) status = fake::status_of(entry);
  if (status == TRANSCRIBE_OK) {
    apply_stream_entry(session, entry, 0, update);
    update->state = 2;
    // Cleared only on success. After a failed finalize the stream is still active, and a reset is
    // needed before the session can run or begin again.
    session->stream_active = false;
  }
  fake::trace({{"fn", "transcribe_stream_finalize"}, {"session", session ? session->id : 0}, {"status", status}});
  return status;
}

void transcribe_stream_text_init(transcribe_stream_text* text) {
  traced_init("transcribe_stream_text_init", text);
}

// Does not ask for an active stream, so the final texts can still be read after finalize. The
// pointers refer to session memory, which the next feed, finalize or begin may replace.
transcribe_status transcribe_stream_get_text(const transcribe_session* session, transcribe_stream_text* text) {
  transcribe_status status = session == nullptr ? TRANSCRIBE_ERR_INVALID_ARGUMENT : check_record(text);
  if (status == TRANSCRIBE_OK) {
    text->text = session->first_text.c_str();
    text->committed = session->committed.c_str();
    // The length is in bytes, not characters: "für" counts 4 in UTF-8.
    text->committed_len = session->committed.text.size();
    text->pending = session->pending.c_str();
    text->pending_len = session->pending.text.size();
    text->revision = session->revision;
  }
  fake::trace({{"fn", "transcribe_stream_get_text"}, {"session", session ? session->id : 0}, {"status", status}});
  return status;
}

transcribe_status transcribe_stream_reset(transcribe_session* session) {
  const auto entry = fake::script().current().value("stream", Json::object()).value("reset", Json::object());
  fake::delay(entry);
  transcribe_status status = session == nullptr ? TRANSCRIBE_ERR_INVALID_ARGUMENT : fake::status_of(entry);
  // The flag is cleared even when the scripted status is a failure, so the session can be used
  // again in either case. The stream's texts stay readable until the next begin.
  if (session != nullptr) session->stream_active = false;
  fake::trace({{"fn", "transcribe_stream_reset"}, {"session", session ? session->id : 0}, {"status", status}});
  return status;
}

}  // extern "C"
