#pragma once
// Whether the microphone dialogs show the live level meter. Managed state:
// the level preview commands set and clear it; the capture stream's level
// forwarding and the recording manager's keep-warm timer read it on their
// own threads.

#include <atomic>

namespace parlavo::commands {

struct LevelPreview {
  std::atomic<bool> active{false};
};

}  // namespace parlavo::commands
