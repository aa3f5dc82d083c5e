/*
 * transcribe: the C interface of the on-device speech-recognition engine.
 *
 * Every record starts with two 32-bit words that its *_init function fills:
 * the record's size and the interface revision. The caller zeroes a record,
 * calls its init function, then sets the fields it needs. A record whose size
 * word does not match is refused with TRANSCRIBE_ERR_ABI_STRUCT_SIZE.
 *
 * Audio is mono 32-bit float at 16 kHz. Texts are NUL-terminated UTF-8 owned
 * by the engine: a text read from a session stays valid until the next run or
 * stream call on that session, a text read from a model until the model is
 * freed. Calls on one session must not overlap; sessions are independent.
 */
#ifndef TRANSCRIBE_H
#define TRANSCRIBE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

#if defined(TRANSCRIBE_BUILDING)
/* Default visibility keeps these functions exported even when the engine is compiled with hidden
   symbols. TRANSCRIBE_BUILDING belongs to the engine's own build; callers get an empty macro. */
#define TRANSCRIBE_API __attribute__((visibility("default")))
#else
#define TRANSCRIBE_API
#endif

/* Unsigned to match the `abi_version` word that follows the size word in the records below. */
#define TRANSCRIBE_ABI_VERSION 1u

/* Status codes: 0 is success. */
typedef int32_t transcribe_status;
/* The status type is a plain int32_t and not this enum, so its width does not depend on how a
   compiler sizes enums. The numbers cross the binary interface: a new code takes a new number, and
   old ones keep theirs. */
enum {
  TRANSCRIBE_OK = 0,
  TRANSCRIBE_ERR_INVALID_ARGUMENT = 1,
  TRANSCRIBE_ERR_NOT_IMPLEMENTED = 2,
  TRANSCRIBE_ERR_FILE_NOT_FOUND = 3,
  TRANSCRIBE_ERR_INVALID_MODEL_FILE = 4,
  TRANSCRIBE_ERR_UNSUPPORTED_ARCH = 5,
  TRANSCRIBE_ERR_MODEL_DATA = 6,
  TRANSCRIBE_ERR_OUT_OF_MEMORY = 7,
  TRANSCRIBE_ERR_BACKEND = 8,
  TRANSCRIBE_ERR_INVALID_STATE = 9,
  TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE = 10,
  TRANSCRIBE_ERR_UNSUPPORTED_TASK = 11,
  TRANSCRIBE_ERR_UNSUPPORTED_FEATURE = 12,
  TRANSCRIBE_ERR_ABORTED = 13,
  TRANSCRIBE_ERR_ABI_STRUCT_SIZE = 14,
  TRANSCRIBE_ERR_UNSUPPORTED_SAMPLE_RATE = 15,
  TRANSCRIBE_ERR_UNSUPPORTED_PARAMETER = 16,
  TRANSCRIBE_ERR_INPUT_TOO_LONG = 17,
  TRANSCRIBE_ERR_OUTPUT_TRUNCATED = 18
};

/* Compute back ends by id. */
enum {
  /* These ids are stored in the uint32_t `backend` field of the load parameters and passed to
     transcribe_backend_available. They are choices, not bits, so they cannot be combined: 1 | 2
     would read as 3, the Vulkan id. */
  TRANSCRIBE_BACKEND_AUTO = 0,
  TRANSCRIBE_BACKEND_CPU = 1,
  TRANSCRIBE_BACKEND_METAL = 2,
  TRANSCRIBE_BACKEND_VULKAN = 3,
  TRANSCRIBE_BACKEND_CPU_ACCEL = 4,
  TRANSCRIBE_BACKEND_CUDA = 5
};

enum { TRANSCRIBE_TASK_TRANSCRIBE = 0, TRANSCRIBE_TASK_TRANSLATE = 1 };

/* What the times of a result refer to. */
enum {
  /* Capabilities and transcribe_returned_timestamp_kind both carry a kind as uint32_t. The values
     are distinct ids and not flags. */
  TRANSCRIBE_TIMESTAMPS_NONE = 0,
  TRANSCRIBE_TIMESTAMPS_SEGMENT = 1,
  TRANSCRIBE_TIMESTAMPS_WORD = 2,
  TRANSCRIBE_TIMESTAMPS_TOKEN = 3,
  TRANSCRIBE_TIMESTAMPS_ALIGNED = 4
};

/* Features asked with transcribe_model_supports. */
enum {
  /* Numeric ids, separate from the `features` strings in transcribe_capabilities, which name
     optional outputs. */
  TRANSCRIBE_FEATURE_INITIAL_PROMPT = 0,
  TRANSCRIBE_FEATURE_STREAMING = 1,
  TRANSCRIBE_FEATURE_TRANSLATE = 2,
  TRANSCRIBE_FEATURE_LANGUAGE_DETECT = 3,
  TRANSCRIBE_FEATURE_WORD_TIMESTAMPS = 4
};

/* Log levels of transcribe_log_fn. */
enum {
  /* The numbers are not in order of severity: DEBUG (4) and CONT (5) lie above ERROR (3). A filter
     such as `level >= TRANSCRIBE_LOG_WARN` would therefore let debug text through; compare with
     the single levels instead. */
  TRANSCRIBE_LOG_INFO = 1,
  TRANSCRIBE_LOG_WARN = 2,
  TRANSCRIBE_LOG_ERROR = 3,
  TRANSCRIBE_LOG_DEBUG = 4,
  TRANSCRIBE_LOG_CONT = 5
};

/* Device kinds. */
enum {
  /* CPU is 0, so a device record that was only zeroed already reads as a CPU. Look at `kind` only
     after transcribe_get_backend_device has succeeded. */
  TRANSCRIBE_DEVICE_CPU = 0,
  TRANSCRIBE_DEVICE_GPU = 1,
  TRANSCRIBE_DEVICE_IGPU = 2,
  TRANSCRIBE_DEVICE_ACCEL = 3,
  TRANSCRIBE_DEVICE_OTHER = 4
};

/* Both types stay incomplete here, so callers can hold pointers to them but cannot create, copy or
   measure one. Their contents can change without touching the byte layout checked at the end of
   this header. */
typedef struct transcribe_model transcribe_model;
typedef struct transcribe_session transcribe_session;

/* `user_data` is an untyped pointer for the caller's own context, which spares the callback a
   global variable. */
typedef void (*transcribe_log_fn)(int32_t level, const char *text, void *user_data);

/* Four 32-bit words and no pointer, hence 16 bytes without padding on 32-bit and 64-bit targets
   alike. */
typedef struct transcribe_model_load_params {
  uint32_t struct_size;
  uint32_t abi_version;
  uint32_t backend;   /* a TRANSCRIBE_BACKEND_* id */
  int32_t gpu_device; /* device index on a graphics back end */
} transcribe_model_load_params;

typedef struct transcribe_session_params {
  uint32_t struct_size;
  uint32_t abi_version;
  /* Being 64 bits wide, this field needs an offset that is a multiple of 8; the two leading words
     provide it. */
  uint64_t flags;     /* none defined: 0 */
  uint32_t n_threads; /* 0: the engine's choice */
  /* Fills bytes 20 to 23, which would otherwise be unnamed padding, and brings the record to 24
     bytes. */
  uint32_t reserved;
} transcribe_session_params;

/* Named ahead because transcribe_run_params points to this record and is defined before it. */
struct transcribe_whisper_run_ext;

/* The switches are 32-bit words and not bool, so their size is the same in any language that fills
   the record. Four of these words take bytes 8 to 23, which puts the first pointer at 24 with no
   gap. */
typedef struct transcribe_run_params {
  uint32_t struct_size;
  uint32_t abi_version;
  uint32_t task;            /* TRANSCRIBE_TASK_* */
  uint32_t word_timestamps; /* 1: fill words */
  uint32_t single_segment;  /* 1: one segment for the whole input */
  uint32_t no_fallback;     /* 1: no retries with other decoding settings */
  const char *language;     /* NULL: detect */
  const char *target_language;
  uint8_t print_progress;
  /* Bytes 41 to 47, spelled out so that the pointer after them starts at 48 and no padding is left
     unnamed. */
  uint8_t reserved0[7];
  /* The extension is a record of its own with its own size and revision words, so it needs its own
     init call; preparing the run parameters does not prepare what this points to. */
  const struct transcribe_whisper_run_ext *whisper; /* Whisper-family extension or NULL */
  /* Here the engine's choice is -1, while in transcribe_session_params it is 0. Do not copy the
     value from one record to the other without translating it. */
  int32_t n_threads;                                /* -1: the engine's choice */
  uint32_t reserved1;
} transcribe_run_params;

/* The reserved fields hold offsets in place: reserved0 to reserved3 surround the prompt pointer up
   to byte 43, reserved4 carries `no_context` from 45 to the next word at 48, and reserved5 rounds
   the size up to 88. Removing one would shift the fields behind it. */
typedef struct transcribe_whisper_run_ext {
  uint32_t struct_size;
  uint32_t abi_version;
  uint64_t reserved0;
  const char *initial_prompt;
  const char *reserved1;
  uint64_t reserved2;
  uint32_t reserved3;
  uint8_t no_context;
  uint8_t reserved4[3];
  int32_t best_of;
  float temperature;
  float temperature_inc;
  float entropy_thold;
  float logprob_thold;
  float no_speech_thold;
  int32_t beam_size;
  float length_penalty;
  int32_t audio_ctx; /* encoder window in frames; 0: the full window */
  uint32_t reserved5;
} transcribe_whisper_run_ext;

/* Copying this record copies the `text` pointer and not the characters, so a text needed after the
   next run must be duplicated. `reserved` fills bytes 36 to 39 and lets the pointer start at 40. */
typedef struct transcribe_segment {
  uint32_t struct_size;
  uint32_t abi_version;
  int64_t start_ms;
  int64_t end_ms;
  float confidence;
  int32_t first_word;
  int32_t n_words;
  int32_t reserved;
  const char *text;
} transcribe_segment;

/* Same size as transcribe_segment and transcribe_token, so the size word cannot tell these three
   kinds apart; only the pointer type does. `segment` is unsigned here but signed in
   transcribe_token, which matters when the two are compared. */
typedef struct transcribe_word {
  uint32_t struct_size;
  uint32_t abi_version;
  int64_t start_ms;
  int64_t end_ms;
  float probability;
  int32_t first_token;
  uint32_t segment;
  uint32_t reserved;
  const char *text;
} transcribe_word;

/* Unlike in segments and words, `id` and `probability` come before the times, so `start_ms` sits
   at byte 16 and not at 8. Code reading records by offset cannot share one layout for all three. */
typedef struct transcribe_token {
  uint32_t struct_size;
  uint32_t abi_version;
  uint32_t id;
  float probability;
  int64_t start_ms;
  int64_t end_ms;
  int32_t segment;
  /* Test for -1 before using this as an index; 0 is an ordinary index and does not mean "none". */
  int32_t word; /* -1: not part of a word (silence, noise) */
  const char *text;
} transcribe_token;

/* The two units differ: audio in milliseconds, computing in microseconds. The share of real time
   is compute_us / (audio_ms * 1000); 10,000 ms of audio computed in 2,500,000 us gives 0.25. */
typedef struct transcribe_timings {
  uint32_t struct_size;
  uint32_t abi_version;
  int64_t audio_ms;
  int64_t compute_us;
} transcribe_timings;

typedef struct transcribe_capabilities {
  uint32_t struct_size;
  uint32_t abi_version;
  uint32_t sample_rate;
  int32_t n_languages;
  /* A pointer to `n_languages` text pointers, constant at both levels: the caller may change
     neither the list nor the texts. */
  const char *const *languages;
  uint32_t timestamp_kind;
  uint8_t supports_language_detect;
  uint8_t supports_translate;
  uint8_t supports_streaming;
  uint8_t supports_initial_prompt;
  /* Counted in samples and not in time: 30 seconds at 16 kHz are 480,000. Although this is 64 bits
     wide, transcribe_run takes an int32_t count, so compare the two in 64 bits before narrowing. */
  uint64_t max_samples; /* longest input of one run */
  int32_t n_features;
  uint32_t reserved;
  const char *const *features; /* names of optional outputs */
} transcribe_capabilities;

typedef struct transcribe_stream_params {
  uint32_t struct_size;
  uint32_t abi_version;
  uint32_t commit_silence_ms; /* pause that commits text; 0: the engine's choice */
  uint32_t reserved0;
  uint64_t reserved1;
} transcribe_stream_params;

/* The two change flags are single bytes at 40 and 41; two reserved bytes then bring
   `decode_cpu_ms` to 44. `buffered_ms` is unsigned while the two times before it are signed, so
   cast before mixing them in a subtraction. */
typedef struct transcribe_stream_update {
  uint32_t struct_size;
  uint32_t abi_version;
  uint32_t state; /* 1 streaming, 2 finalized */
  uint32_t revision;
  int64_t input_received_ms;
  int64_t committed_audio_ms;
  uint64_t buffered_ms;
  uint8_t committed_changed;
  uint8_t pending_changed;
  uint8_t reserved[2];
  uint32_t decode_cpu_ms; /* processor time of the stream's own decoding so far; 0 where not known */
} transcribe_stream_update;

/* Lengths are 64-bit whatever the width of size_t. The three texts are separate pointers, each
   paired with the length that follows it. */
typedef struct transcribe_stream_text {
  uint32_t struct_size;
  uint32_t abi_version;
  const char *text; /* committed and pending together */
  uint64_t text_len;
  const char *committed;
  uint64_t committed_len;
  const char *pending;
  uint64_t pending_len;
  uint32_t revision;
  uint32_t reserved;
} transcribe_stream_text;

typedef struct transcribe_device {
  uint32_t struct_size;
  uint32_t abi_version;
  const char *name;
  const char *description;
  const char *backend; /* "cpu", "accel", or a graphics back end */
  /* Check for NULL before printing or comparing this one. */
  const char *driver;  /* may be NULL */
  uint64_t total_memory;
  uint64_t free_memory;
  uint32_t kind; /* TRANSCRIBE_DEVICE_* */
  uint32_t reserved;
} transcribe_device;

/* Process, back ends, devices. */
TRANSCRIBE_API const char *transcribe_version(void);
TRANSCRIBE_API void transcribe_log_set(transcribe_log_fn callback, void *user_data);
TRANSCRIBE_API transcribe_status transcribe_init_backends_default(void);
TRANSCRIBE_API int32_t transcribe_backend_device_count(void);
TRANSCRIBE_API void transcribe_backend_device_init(transcribe_device *device);
/* An output record still needs its init call first: without it the size word stays 0 and the call
   is refused, as for input records. */
TRANSCRIBE_API transcribe_status transcribe_get_backend_device(int32_t index, transcribe_device *device);
TRANSCRIBE_API bool transcribe_backend_available(uint32_t backend);
TRANSCRIBE_API const char *transcribe_status_string(transcribe_status status);

/* Models. */
TRANSCRIBE_API void transcribe_model_load_params_init(transcribe_model_load_params *params);
/* The handle comes back through `out_model` because the return value is taken by the status. Use
   it only after TRANSCRIBE_OK. */
TRANSCRIBE_API transcribe_status transcribe_model_load_file(const char *path, const transcribe_model_load_params *params,
                                                            transcribe_model **out_model);
TRANSCRIBE_API void transcribe_model_free(transcribe_model *model);
TRANSCRIBE_API const char *transcribe_model_backend(const transcribe_model *model);
TRANSCRIBE_API const char *transcribe_model_arch_string(const transcribe_model *model);
TRANSCRIBE_API const char *transcribe_model_variant_string(const transcribe_model *model);
TRANSCRIBE_API bool transcribe_model_supports(const transcribe_model *model, int32_t feature);
TRANSCRIBE_API void transcribe_capabilities_init(transcribe_capabilities *capabilities);
TRANSCRIBE_API transcribe_status transcribe_model_get_capabilities(const transcribe_model *model,
                                                                   transcribe_capabilities *capabilities);

/* Sessions and whole-buffer runs. */
TRANSCRIBE_API void transcribe_session_params_init(transcribe_session_params *params);
/* Takes the model without const, unlike the model queries above. */
TRANSCRIBE_API transcribe_status transcribe_session_init(transcribe_model *model, const transcribe_session_params *params,
                                                         transcribe_session **out_session);
TRANSCRIBE_API void transcribe_session_free(transcribe_session *session);
TRANSCRIBE_API void transcribe_run_params_init(transcribe_run_params *params);
TRANSCRIBE_API void transcribe_whisper_run_ext_init(transcribe_whisper_run_ext *ext);
/* `n_samples` is signed and 32 bits wide, so one call can describe at most 2,147,483,647 samples,
   about 37 hours at 16 kHz. */
TRANSCRIBE_API transcribe_status transcribe_run(transcribe_session *session, const float *samples, int32_t n_samples,
                                                const transcribe_run_params *params);
/* Segments, words and tokens are three flat lists joined by index: a segment gives its first word
   and word count, a word its first token and segment, a token its segment and word. */
TRANSCRIBE_API int32_t transcribe_n_segments(const transcribe_session *session);
TRANSCRIBE_API int32_t transcribe_n_words(const transcribe_session *session);
TRANSCRIBE_API int32_t transcribe_n_tokens(const transcribe_session *session);
TRANSCRIBE_API const char *transcribe_full_text(const transcribe_session *session);
TRANSCRIBE_API const char *transcribe_detected_language(const transcribe_session *session);
TRANSCRIBE_API uint32_t transcribe_returned_timestamp_kind(const transcribe_session *session);
TRANSCRIBE_API void transcribe_segment_init(transcribe_segment *segment);
TRANSCRIBE_API transcribe_status transcribe_get_segment(const transcribe_session *session, int32_t index,
                                                        transcribe_segment *segment);
TRANSCRIBE_API void transcribe_word_init(transcribe_word *word);
TRANSCRIBE_API transcribe_status transcribe_get_word(const transcribe_session *session, int32_t index,
                                                     transcribe_word *word);
TRANSCRIBE_API void transcribe_token_init(transcribe_token *token);
TRANSCRIBE_API transcribe_status transcribe_get_token(const transcribe_session *session, int32_t index,
                                                      transcribe_token *token);
TRANSCRIBE_API void transcribe_timings_init(transcribe_timings *timings);
TRANSCRIBE_API transcribe_status transcribe_get_timings(const transcribe_session *session, transcribe_timings *timings);

/* Streaming on a session. */
TRANSCRIBE_API void transcribe_stream_params_init(transcribe_stream_params *params);
/* Takes the run parameters of a whole-buffer run along with the stream's own, so both records must
   be initialised. Feeding and finalising come after this call. */
TRANSCRIBE_API transcribe_status transcribe_stream_begin(transcribe_session *session, const transcribe_run_params *params,
                                                         const transcribe_stream_params *stream_params);
TRANSCRIBE_API void transcribe_stream_update_init(transcribe_stream_update *update);
TRANSCRIBE_API transcribe_status transcribe_stream_feed(transcribe_session *session, const float *samples,
                                                        int32_t n_samples, transcribe_stream_update *update);
TRANSCRIBE_API transcribe_status transcribe_stream_finalize(transcribe_session *session,
                                                            transcribe_stream_update *update);
TRANSCRIBE_API void transcribe_stream_text_init(transcribe_stream_text *text);
TRANSCRIBE_API transcribe_status transcribe_stream_get_text(const transcribe_session *session,
                                                            transcribe_stream_text *text);
TRANSCRIBE_API transcribe_status transcribe_stream_reset(transcribe_session *session);

#ifdef __cplusplus
}
#endif

/* The byte layout every side of the interface relies on. */
#ifdef __cplusplus
#define TRANSCRIBE_ASSERT(cond, what) static_assert(cond, what)
#else
/* C11 offers this keyword without a further header, while `static_assert` in C before C23 needs
   <assert.h>. */
#define TRANSCRIBE_ASSERT(cond, what) _Static_assert(cond, what)
#endif
/* The # operator turns the arguments into text and adjacent literals are joined, so a failure
   reads like "transcribe_run_params.language must sit at byte 24". */
#define TRANSCRIBE_AT(type, field, offset) \
  TRANSCRIBE_ASSERT(offsetof(type, field) == (offset), #type "." #field " must sit at byte " #offset)
#define TRANSCRIBE_SIZE(type, size) TRANSCRIBE_ASSERT(sizeof(type) == (size), #type " must be " #size " bytes")

/* Checked in each source that includes this header, so a changed layout stops the build on either
   side. Fields without a line of their own are held only by their neighbours: swapping
   `first_word` and `n_words` in a segment would still compile, so keep their order by hand. */
TRANSCRIBE_SIZE(transcribe_model_load_params, 16);
TRANSCRIBE_AT(transcribe_model_load_params, backend, 8);
TRANSCRIBE_AT(transcribe_model_load_params, gpu_device, 12);

TRANSCRIBE_SIZE(transcribe_session_params, 24);
TRANSCRIBE_AT(transcribe_session_params, flags, 8);
TRANSCRIBE_AT(transcribe_session_params, n_threads, 16);

/* From here on, most records hold pointers and the numbers assume 8-byte ones: `language` at 24
   puts `target_language` at 32. With 4-byte pointers it would sit at 28 and the build would stop. */
TRANSCRIBE_SIZE(transcribe_run_params, 64);
TRANSCRIBE_AT(transcribe_run_params, task, 8);
TRANSCRIBE_AT(transcribe_run_params, word_timestamps, 12);
TRANSCRIBE_AT(transcribe_run_params, single_segment, 16);
TRANSCRIBE_AT(transcribe_run_params, no_fallback, 20);
TRANSCRIBE_AT(transcribe_run_params, language, 24);
TRANSCRIBE_AT(transcribe_run_params, target_language, 32);
TRANSCRIBE_AT(transcribe_run_params, print_progress, 40);
TRANSCRIBE_AT(transcribe_run_params, whisper, 48);
TRANSCRIBE_AT(transcribe_run_params, n_threads, 56);

TRANSCRIBE_SIZE(transcribe_whisper_run_ext, 88);
TRANSCRIBE_AT(transcribe_whisper_run_ext, initial_prompt, 16);
TRANSCRIBE_AT(transcribe_whisper_run_ext, no_context, 44);
TRANSCRIBE_AT(transcribe_whisper_run_ext, best_of, 48);
TRANSCRIBE_AT(transcribe_whisper_run_ext, temperature, 52);
TRANSCRIBE_AT(transcribe_whisper_run_ext, temperature_inc, 56);
TRANSCRIBE_AT(transcribe_whisper_run_ext, entropy_thold, 60);
TRANSCRIBE_AT(transcribe_whisper_run_ext, logprob_thold, 64);
TRANSCRIBE_AT(transcribe_whisper_run_ext, no_speech_thold, 68);
TRANSCRIBE_AT(transcribe_whisper_run_ext, beam_size, 72);
TRANSCRIBE_AT(transcribe_whisper_run_ext, length_penalty, 76);
TRANSCRIBE_AT(transcribe_whisper_run_ext, audio_ctx, 80);

TRANSCRIBE_SIZE(transcribe_segment, 48);
TRANSCRIBE_AT(transcribe_segment, start_ms, 8);
TRANSCRIBE_AT(transcribe_segment, text, 40);

TRANSCRIBE_SIZE(transcribe_word, 48);
TRANSCRIBE_AT(transcribe_word, start_ms, 8);
TRANSCRIBE_AT(transcribe_word, probability, 24);
TRANSCRIBE_AT(transcribe_word, segment, 32);
TRANSCRIBE_AT(transcribe_word, text, 40);

TRANSCRIBE_SIZE(transcribe_token, 48);
TRANSCRIBE_AT(transcribe_token, id, 8);
TRANSCRIBE_AT(transcribe_token, probability, 12);
TRANSCRIBE_AT(transcribe_token, start_ms, 16);
TRANSCRIBE_AT(transcribe_token, segment, 32);
TRANSCRIBE_AT(transcribe_token, text, 40);

TRANSCRIBE_SIZE(transcribe_timings, 24);
TRANSCRIBE_AT(transcribe_timings, audio_ms, 8);

TRANSCRIBE_SIZE(transcribe_capabilities, 56);
TRANSCRIBE_AT(transcribe_capabilities, sample_rate, 8);
TRANSCRIBE_AT(transcribe_capabilities, n_languages, 12);
TRANSCRIBE_AT(transcribe_capabilities, languages, 16);
TRANSCRIBE_AT(transcribe_capabilities, timestamp_kind, 24);
TRANSCRIBE_AT(transcribe_capabilities, supports_language_detect, 28);
TRANSCRIBE_AT(transcribe_capabilities, supports_translate, 29);
TRANSCRIBE_AT(transcribe_capabilities, supports_streaming, 30);
TRANSCRIBE_AT(transcribe_capabilities, supports_initial_prompt, 31);
TRANSCRIBE_AT(transcribe_capabilities, max_samples, 32);
TRANSCRIBE_AT(transcribe_capabilities, n_features, 40);
TRANSCRIBE_AT(transcribe_capabilities, features, 48);

TRANSCRIBE_SIZE(transcribe_stream_params, 24);
TRANSCRIBE_AT(transcribe_stream_params, commit_silence_ms, 8);

TRANSCRIBE_SIZE(transcribe_stream_update, 48);
TRANSCRIBE_AT(transcribe_stream_update, revision, 12);
TRANSCRIBE_AT(transcribe_stream_update, input_received_ms, 16);
TRANSCRIBE_AT(transcribe_stream_update, committed_audio_ms, 24);
TRANSCRIBE_AT(transcribe_stream_update, buffered_ms, 32);
TRANSCRIBE_AT(transcribe_stream_update, committed_changed, 40);
TRANSCRIBE_AT(transcribe_stream_update, pending_changed, 41);
TRANSCRIBE_AT(transcribe_stream_update, decode_cpu_ms, 44);

/* Three pointer and length pairs of 16 bytes each run from 8 to 55; two 32-bit words complete the
   64. */
TRANSCRIBE_SIZE(transcribe_stream_text, 64);
TRANSCRIBE_AT(transcribe_stream_text, text, 8);
TRANSCRIBE_AT(transcribe_stream_text, committed, 24);
TRANSCRIBE_AT(transcribe_stream_text, pending, 40);

TRANSCRIBE_SIZE(transcribe_device, 64);
TRANSCRIBE_AT(transcribe_device, name, 8);
TRANSCRIBE_AT(transcribe_device, description, 16);
TRANSCRIBE_AT(transcribe_device, backend, 24);
TRANSCRIBE_AT(transcribe_device, driver, 32);
TRANSCRIBE_AT(transcribe_device, total_memory, 40);
TRANSCRIBE_AT(transcribe_device, free_memory, 48);
TRANSCRIBE_AT(transcribe_device, kind, 56);

#endif /* TRANSCRIBE_H */
