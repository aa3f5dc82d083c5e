#pragma once

// State of the scriptable fake engine: the script it answers from, the call
// counters, the trace it writes, and the objects behind its handles.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/transcribe/include/transcribe.h"

namespace parlavo::fake_engine {

using Json = nlohmann::json;

// The script in force, re-read whenever $TRANSCRIBE_FAKE_SCRIPT's content
// changes (counters start over then).
class Script {
 public:
  // The current script (an empty object when there is none).
  Json current();
  // The index of this call among the calls counted under `counter`.
  std::size_t next(const std::string& counter);
  // The entry of a list for the n-th call: the last entry repeats; an absent
  // or empty list gives an empty object.
  static Json pick(const Json& list, std::size_t n);

 private:
  void refresh();

  std::mutex mutex_;
  std::string text_;
  Json script_ = Json::object();
  std::map<std::string, std::size_t> counters_;
};

Script& script();

// Appends one line to $TRANSCRIBE_FAKE_TRACE when it is set.
void trace(Json line);

// Waits the entry's "delay_ms", if any.
void delay(const Json& entry);
// The entry's "status" (0 when absent).
transcribe_status status_of(const Json& entry);

// Log messages go to the callback installed with transcribe_log_set.
void set_log(transcribe_log_fn callback, void* user_data);
void emit_log(std::int32_t level, const std::string& text);

// Strings handed out through the C interface stay alive here while their
// owner does. A JSON null becomes a NULL pointer.
struct OwnedText {
  bool present = false;
  std::string text;

  static OwnedText from(const Json& value, std::string_view fallback);
  const char* c_str() const { return present ? text.c_str() : nullptr; }
};

struct TextList {
  std::vector<std::string> items;
  std::vector<const char*> pointers;

  void assign(const Json& value, const std::vector<std::string>& fallback);
};

}  // namespace parlavo::fake_engine
