#pragma once
// The support page's command: gathers the chosen dictation (and its
// recording), the log tail when asked, and sends the message.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "diagnostics/support/send.hpp"
#include "managers/history/history_manager.hpp"
#include "runtime/error.hpp"
#include "runtime/json.hpp"

namespace parlavo::diagnostics::support {

struct DictationChoice {
  std::int64_t id = 0;
  bool include_audio = false;
};

// {"id":…,"include_audio":…} or [id, include_audio]; anything else throws.
void from_json(const nlohmann::json& json, DictationChoice& choice);
void from_json(const nlohmann::json& json, MessageKind& kind);

struct SendMessageRequest {
  MessageKind kind = MessageKind::support;
  std::string body;
  bool include_log = false;
  std::optional<DictationChoice> dictation;
};

struct SendMessageContext {
  history::HistoryManager& history;
  account::AccountState& account;
  std::string app_language;
  std::string app_version;
  Result<std::filesystem::path> log_dir;
};

// The labels of `send`, and "dictation_gone", "audio_gone", "audio_too_long".
SendOutcome send_message(const SendMessageContext& context, const SendMessageRequest& request);

// The attachment of an entry (without audio).
DictationAttachment attachment_of(const history::HistoryEntry& entry);

}  // namespace parlavo::diagnostics::support
