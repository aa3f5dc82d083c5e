#pragma once
// The dictation pipeline of a normal start: the hosted clients, the
// dictation's overlay, tray and cards, text delivery, the actions behind
// every binding, the coordinator thread and the shortcut handler that the
// hotkeys reach; the cancel routine, the paste of a held-back transcript and
// the history's re-recognition as managed state.

#include <memory>

#include "shell/desktop/desktop_parts.hpp"

namespace parlavo::dictation {
class TranscriptionCoordinator;
}

namespace parlavo::shell {

class DesktopDictation;

// After the managers, the windows and the hotkey registry exist: fills
// `parts.dictation`, `parts.paste` and `parts.handle_shortcut_event`. What
// the pipeline is built from is handed to it; none of it refers back to the
// parts.
void start_dictation(DesktopParts& parts);

// The running coordinator; null before start_dictation.
std::shared_ptr<dictation::TranscriptionCoordinator> coordinator_of(const DesktopParts& parts);

}  // namespace parlavo::shell
