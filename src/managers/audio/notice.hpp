#pragma once
// The notice cards the recording manager raises. The card queue and its
// window belong to the application; the manager hands each card to a sink.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace parlavo::recording {

enum class NoticeLevel { Info, Warning };

// The take-back offer of a healed input level.
struct InputLevelUndo {
  std::string device;
  float percent = 0.0F;

  bool operator==(const InputLevelUndo&) const = default;
};

// A card's button.
struct NoticeAction {
  std::string id;
  std::string label_key;

  bool operator==(const NoticeAction&) const = default;
};

inline const NoticeAction kCheckMicrophoneAction{"check_microphone", "notice.checkMicrophone"};

struct Notice {
  NoticeLevel level = NoticeLevel::Info;
  std::string title_key;
  std::string body_key;
  std::vector<std::pair<std::string, std::string>> values;
  std::optional<InputLevelUndo> undo;  // never together with an action
  std::optional<NoticeAction> action;

  bool operator==(const Notice&) const = default;

  std::optional<std::string> value(const std::string& key) const {
    for (const auto& [k, v] : values)
      if (k == key) return v;
    return std::nullopt;
  }
};

using NoticeSink = std::function<void(Notice)>;

}  // namespace parlavo::recording
