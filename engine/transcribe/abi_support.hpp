#pragma once

// What every implementation of the engine's C interface does the same way:
// preparing and checking records, and holding the host's log callback.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/transcribe/include/transcribe.h"

namespace parlavo::transcribe_abi {

// Fills a record as its *_init function does: zeroes, then the size and the
// interface revision.
template <class Record>
void init_record(Record* record) {
  if (record == nullptr) return;
  *record = Record{};
  record->struct_size = sizeof(Record);
  record->abi_version = TRANSCRIBE_ABI_VERSION;
}

// The defaults of a run: words wanted, the engine's choice of threads.
inline void init_run_params(transcribe_run_params* params) {
  init_record(params);
  if (params == nullptr) return;
  params->task = TRANSCRIBE_TASK_TRANSCRIBE;
  params->word_timestamps = 1;
  params->n_threads = -1;
}

// The Whisper-family defaults; audio_ctx 0 is the full encoder window.
inline void init_whisper_run_ext(transcribe_whisper_run_ext* ext) {
  init_record(ext);
  if (ext == nullptr) return;
  ext->no_context = 1;
  ext->best_of = 5;
  ext->temperature = 0.0F;
  ext->temperature_inc = 0.2F;
  ext->entropy_thold = 2.4F;
  ext->logprob_thold = -1.0F;
  ext->no_speech_thold = 0.6F;
  ext->beam_size = 5;
  ext->length_penalty = -1.0F;
  ext->audio_ctx = 0;
}

// A record handed in by the caller: present and of this build's size.
template <class Record>
transcribe_status check_record(const Record* record) {
  if (record == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  return record->struct_size == sizeof(Record) ? TRANSCRIBE_OK : TRANSCRIBE_ERR_ABI_STRUCT_SIZE;
}

// The callback installed with transcribe_log_set. The callback is called
// outside the lock, so it may log from any thread and call back in.
class LogRoute {
 public:
  void set(transcribe_log_fn callback, void* user_data) {
    std::lock_guard lock(mutex_);
    callback_ = callback;
    user_data_ = user_data;
  }

  void emit(std::int32_t level, std::string_view text) const {
    transcribe_log_fn callback = nullptr;
    void* user_data = nullptr;
    {
      std::lock_guard lock(mutex_);
      callback = callback_;
      user_data = user_data_;
    }
    if (callback == nullptr) return;
    const std::string line(text);
    callback(level, line.c_str(), user_data);
  }

 private:
  mutable std::mutex mutex_;
  transcribe_log_fn callback_ = nullptr;
  void* user_data_ = nullptr;
};

}  // namespace parlavo::transcribe_abi
