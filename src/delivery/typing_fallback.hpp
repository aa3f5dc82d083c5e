#pragma once
// The typing method's way for characters the keyboard layout lacks: the
// text goes through the clipboard with a Ctrl+V, and the user's clipboard is
// put back by the same rule as after a clipboard paste.

#include <memory>
#include <string_view>

#include "delivery/clipboard_paste.hpp"
#include "delivery/platform.hpp"

namespace parlavo::delivery {

// `clipboard` null: every call fails, as there is no clipboard to paste
// through. `layout_keys` types only what the layout has. A newer paste
// takes `slot`'s restore over.
platform::TypingFallback clipboard_typing_fallback(std::shared_ptr<ClipboardPort> clipboard,
                                                   KeySimulatorFactory layout_keys,
                                                   std::shared_ptr<PasteRestoreSlot> slot);

}  // namespace parlavo::delivery
