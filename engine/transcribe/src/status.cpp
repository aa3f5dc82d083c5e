/*
 * Gives the status codes short fixed English phrases, through a single switch that keeps no state.
 */
#include "engine/transcribe/src/failure.hpp"

namespace parlavo::transcribe_engine {

// The phrases are string literals: the pointer stays valid for the whole run of the program, and
// the caller must not free it.
const char* status_text(transcribe_status status) {
  switch (status) {
    case TRANSCRIBE_OK:
      return "ok";
    case TRANSCRIBE_ERR_INVALID_ARGUMENT:
      return "invalid argument";
    case TRANSCRIBE_ERR_NOT_IMPLEMENTED:
      return "not implemented";
    case TRANSCRIBE_ERR_FILE_NOT_FOUND:
      return "file not found";
    case TRANSCRIBE_ERR_INVALID_MODEL_FILE:
      return "invalid model file";
    case TRANSCRIBE_ERR_UNSUPPORTED_ARCH:
      return "unsupported model architecture";
    case TRANSCRIBE_ERR_MODEL_DATA:
      return "model data incomplete or damaged";
    case TRANSCRIBE_ERR_OUT_OF_MEMORY:
      return "out of memory";
    case TRANSCRIBE_ERR_BACKEND:
      return "backend error";
    case TRANSCRIBE_ERR_INVALID_STATE:
      return "invalid state";
    case TRANSCRIBE_ERR_UNSUPPORTED_LANGUAGE:
      return "unsupported language";
    case TRANSCRIBE_ERR_UNSUPPORTED_TASK:
      return "unsupported task";
    case TRANSCRIBE_ERR_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case TRANSCRIBE_ERR_ABORTED:
      return "aborted";
    case TRANSCRIBE_ERR_ABI_STRUCT_SIZE:
      return "struct size mismatch";
    case TRANSCRIBE_ERR_UNSUPPORTED_SAMPLE_RATE:
      return "unsupported sample rate";
    case TRANSCRIBE_ERR_UNSUPPORTED_PARAMETER:
      return "unsupported parameter";
    case TRANSCRIBE_ERR_INPUT_TOO_LONG:
      return "input too long";
    case TRANSCRIBE_ERR_OUTPUT_TRUNCATED:
      return "output truncated";
    // A value without a case gives null, so the result must be checked before it is printed or
    // made into a string. Because of this default, compilers usually do not warn when a new status
    // lacks a case; it has to be added by hand.
    default:
      return nullptr;
  }
}

}  // namespace parlavo::transcribe_engine
