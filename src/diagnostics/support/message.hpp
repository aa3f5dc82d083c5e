#pragma once
// Support messages: the record sent to the maker's service (support page,
// feedback, crash reports), its wire form and the texts that fill it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/json.hpp"

namespace parlavo::diagnostics::support {

inline constexpr std::string_view kLogTarget = "parlavo_app_lib::support";

inline constexpr std::size_t kMaxBodyChars = 4000;
inline constexpr std::size_t kMaxDictationChars = 20000;
inline constexpr std::uintmax_t kMaxRecordingBytes = 8'388'608;

enum class MessageKind { support, feedback, crash };
std::string_view word(MessageKind kind);

struct DictationAttachment {
  std::string raw;
  std::string text;
  std::optional<std::string> app;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> audio;  // Base64
};

struct SupportMessage {
  MessageKind kind = MessageKind::support;
  std::string body;
  std::string app_version;
  std::string os;
  std::string locale;
  std::optional<std::string> log;
  std::optional<DictationAttachment> dictation;
};

// Members in wire order; absent values are left out, never null.
nlohmann::ordered_json to_json(const SupportMessage& message);

// "Linux" and the kernel release's first three numbers ("Linux 6.1.0"),
// else "Linux Unknown".
std::string os_text();
// The same from a kernel release text ("6.1.0-18-amd64").
std::string os_text_from_release(std::string_view release);

// `app_language` up to its first "-" or "_".
std::string locale_of(std::string_view app_language);

// The first `max_chars` characters, nothing added.
std::string cut_plain(std::string_view text, std::size_t max_chars);

std::string base64_encode(std::string_view bytes);

}  // namespace parlavo::diagnostics::support
