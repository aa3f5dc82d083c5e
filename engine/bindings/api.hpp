/*
 * One macro list names the engine functions the binding calls, and Api expands it into one typed
 * pointer per name. The code that opens the library expands the same list again to look each
 * symbol up, so a name added here gains both its field and its lookup. The rest of the binding
 * reaches the engine through these pointers and uses prepared() for the records it passes along.
 */
#pragma once

// The engine's C functions as resolved from the loaded library. Private to
// the binding.

#include "engine/transcribe/include/transcribe.h"

namespace parlavo::transcribe_cpp {

// Each name must be declared in transcribe.h, since the expansions take its type with decltype,
// and exported by the loaded library, or opening that library fails.
#define PARLAVO_TRANSCRIBE_FUNCTIONS(X) \
  X(transcribe_version)                  \
  X(transcribe_log_set)                  \
  X(transcribe_init_backends_default)    \
  X(transcribe_backend_device_count)     \
  X(transcribe_backend_device_init)      \
  X(transcribe_get_backend_device)       \
  X(transcribe_backend_available)        \
  X(transcribe_status_string)            \
  X(transcribe_model_load_params_init)   \
  X(transcribe_model_load_file)          \
  X(transcribe_model_free)               \
  X(transcribe_model_backend)            \
  X(transcribe_model_arch_string)        \
  X(transcribe_model_variant_string)     \
  X(transcribe_model_supports)           \
  X(transcribe_capabilities_init)        \
  X(transcribe_model_get_capabilities)   \
  X(transcribe_session_params_init)      \
  X(transcribe_session_init)             \
  X(transcribe_session_free)             \
  X(transcribe_run_params_init)          \
  X(transcribe_whisper_run_ext_init)     \
  X(transcribe_run)                      \
  X(transcribe_n_segments)               \
  X(transcribe_n_words)                  \
  X(transcribe_n_tokens)                 \
  X(transcribe_full_text)                \
  X(transcribe_detected_language)        \
  X(transcribe_returned_timestamp_kind)  \
  X(transcribe_segment_init)             \
  X(transcribe_get_segment)              \
  X(transcribe_word_init)                \
  X(transcribe_get_word)                 \
  X(transcribe_token_init)               \
  X(transcribe_get_token)                \
  X(transcribe_timings_init)             \
  X(transcribe_get_timings)              \
  X(transcribe_stream_params_init)       \
  X(transcribe_stream_begin)             \
  X(transcribe_stream_update_init)       \
  X(transcribe_stream_feed)              \
  X(transcribe_stream_finalize)          \
  X(transcribe_stream_text_init)         \
  X(transcribe_stream_get_text)          \
  X(transcribe_stream_reset)

struct Api {
// decltype does not evaluate its operand, so &::name gives only the type here and creates no
// link-time reference to the engine.
#define PARLAVO_TRANSCRIBE_POINTER(name) decltype(&::name) name = nullptr;
  PARLAVO_TRANSCRIBE_FUNCTIONS(PARLAVO_TRANSCRIBE_POINTER)
#undef PARLAVO_TRANSCRIBE_POINTER
};

// A zeroed record filled by the engine's init function, as every record is
// prepared before the program writes its own fields.
template <class Record, class Init>
Record prepared(Init init) {
  // Value-initialised first, so a field that the init function leaves alone is zero rather than
  // indeterminate.
  Record record{};
  init(&record);
  return record;
}

}  // namespace parlavo::transcribe_cpp
