/*
 * Appends JSON text for strings, numbers, booleans, arrays and objects to a buffer owned by the
 * caller. Each function only adds at the end of the buffer, so values nest simply by being written
 * in sequence. ObjectWriter keeps the one piece of state, whether a comma is due; its caller must
 * write exactly one value after each member call and finish with end().
 */
#include "settings/reply_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "text/utf8.hpp"

namespace parlavo::settings {
namespace {

void append_escaped_char(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (static_cast<unsigned char>(c) < 0x20) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[(c >> 4) & 0xF];
    out += kHex[c & 0xF];
    return;
  }
  out += c;
}

// Works on the value's own type, because the shortest digits differ: 0.1 as a float prints as 0.1,
// but widened to double first it would print as 0.10000000149011612.
template <class F>
void append_float(std::string& out, F value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  out += text;
  // A whole number such as 3 comes out of to_chars as "3" and gets ".0" added. A text like "1e+30"
  // is left alone, since a suffix after an exponent would not be valid JSON.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// Copies runs of plain characters at once and escapes the rest.
void append_escaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The unsigned cast matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
    // and would wrongly count as control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    append_escaped_char(out, text[i]);
    run = i + 1;
  }
  out.append(text.substr(run));
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  if (text::is_valid_utf8(text)) {
    append_escaped(out, text);
  } else {
    append_escaped(out, text::to_valid_utf8(text));
  }
  out += '"';
}

void append_f32(std::string& out, float value) { append_float(out, value); }
void append_f64(std::string& out, double value) { append_float(out, value); }

// 24 characters hold every value, as the largest 64-bit number has 20 digits; the signed form
// below also needs at most 20, with its minus sign.
void append_u64(std::string& out, std::uint64_t value) {
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

void append_i64(std::string& out, std::int64_t value) {
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

ObjectWriter::ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

std::string& ObjectWriter::member(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  append_json_string(out_, name);
  out_ += ':';
  return out_;
}

// There is no destructor that closes the object, so leaving this call out leaves the JSON text
// without its brace.
void ObjectWriter::end() { out_ += '}'; }

void append_text_pair(std::string& out, std::string_view first_name, std::string_view first,
                      std::string_view second_name, std::string_view second) {
  ObjectWriter object(out);
  append_json_string(object.member(first_name), first);
  append_json_string(object.member(second_name), second);
  object.end();
}

void serialize_text_list(const std::vector<std::string>& texts, std::string& out) {
  append_array(out, texts, [](std::string& o, const std::string& text) { append_json_string(o, text); });
}

}  // namespace parlavo::settings
