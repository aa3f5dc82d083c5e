/*
 * Builds the parts of a support message and its JSON form. Small helpers derive the system and
 * locale labels, cut texts to length and encode bytes; to_json puts the finished record together,
 * taking the kind's name from word(). The functions share no state and can be called in any order.
 */
#include "diagnostics/support/message.hpp"

#include <sys/utsname.h>

#include "text/unicode.hpp"

namespace parlavo::diagnostics::support {

std::string_view word(MessageKind kind) {
  switch (kind) {
    case MessageKind::support:
      return "support";
    case MessageKind::feedback:
      return "feedback";
    case MessageKind::crash:
      return "crash";
  }
  // Reached only by a value outside the enumerators.
  return "support";
}

nlohmann::ordered_json to_json(const SupportMessage& message) {
  nlohmann::ordered_json out;
  out["kind"] = word(message.kind);
  out["body"] = message.body;
  out["app_version"] = message.app_version;
  out["os"] = message.os;
  out["locale"] = message.locale;
  if (message.log) out["log"] = *message.log;
  if (message.dictation) {
    const auto& d = *message.dictation;
    nlohmann::ordered_json dictation;
    dictation["raw"] = d.raw;
    dictation["text"] = d.text;
    if (d.app) dictation["app"] = *d.app;
    if (d.duration_ms) dictation["duration_ms"] = *d.duration_ms;
    if (d.audio) dictation["audio"] = *d.audio;
    out["dictation"] = std::move(dictation);
  }
  return out;
}

// Needs three numbers joined by dots: "6.1.0-18-amd64" gives "Linux 6.1.0", while "6.1-rc1" fails
// at the missing second dot. Whatever follows the third number is ignored.
std::string os_text_from_release(std::string_view release) {
  std::string version;
  std::size_t pos = 0;
  for (int part = 0; part < 3; ++part) {
    const std::size_t start = pos;
    while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9') ++pos;
    if (pos == start) return "Linux Unknown";
    if (part > 0) version += '.';
    version.append(release.substr(start, pos - start));
    if (part < 2) {
      if (pos >= release.size() || release[pos] != '.') return "Linux Unknown";
      ++pos;
    }
  }
  return "Linux " + version;
}

std::string os_text() {
  utsname name{};
  if (::uname(&name) != 0) return "Linux Unknown";
  return os_text_from_release(name.release);
}

// Without a separator find_first_of returns npos and substr keeps the whole text; "pt_BR" gives
// "pt".
std::string locale_of(std::string_view app_language) {
  return std::string(app_language.substr(0, app_language.find_first_of("-_")));
}

std::string cut_plain(std::string_view text, std::size_t max_chars) {
  return std::string(text::prefix_chars(text, max_chars));
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four output characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 =
  // 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Going through unsigned char stops bytes of 128 and above from sign-extending over the rest
    // of the 24-bit group.
    const auto n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two leftover bytes are filled up with zero bits: the single byte 77 gives the indexes
    // 19 and 16, so "TQ" followed by "==".
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace parlavo::diagnostics::support
