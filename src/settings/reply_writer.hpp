#pragma once
// Compact JSON text written straight into a growing buffer: the reply form
// the front end receives. No spaces, no line breaks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlavo::settings {

// A JSON string: quote, backslash and control characters escaped; other
// characters as their UTF-8 bytes (invalid bytes become U+FFFD).
void append_json_string(std::string& out, std::string_view text);
// Shortest text that reads back as the same value; "0.0" style for whole
// numbers; null when not finite.
void append_f32(std::string& out, float value);
void append_f64(std::string& out, double value);
void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);
void append_bool(std::string& out, bool value);
void append_optional_string(std::string& out, const std::optional<std::string>& text);

// Writes one JSON object member by member: a comma before every member but
// the first, then the quoted name and a colon.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out);
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Starts a member and returns the buffer for its value.
  std::string& member(std::string_view name);
  void end();

 private:
  std::string& out_;
  bool first_ = true;
};

// {"<first_name>":"<first>","<second_name>":"<second>"}
void append_text_pair(std::string& out, std::string_view first_name, std::string_view first,
                      std::string_view second_name, std::string_view second);

// A JSON array with one element per list entry, each written by `write_one`.
template <class T, class WriteOne>
void append_array(std::string& out, const std::vector<T>& list, WriteOne write_one) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += ',';
    write_one(out, list[i]);
  }
  out += ']';
}

// Appends a JSON array of the texts in list order: ["a","b"], [] when empty.
void serialize_text_list(const std::vector<std::string>& texts, std::string& out);

}  // namespace parlavo::settings
