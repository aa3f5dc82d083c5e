#include "delivery/typing_fallback.hpp"

#include <chrono>
#include <string>

#include "delivery/paste_restore.hpp"
#include "runtime/log.hpp"

namespace parlavo::delivery {
namespace {

// The fallback belongs to the desktop's keyboard, whose log it writes to.
const std::shared_ptr<spdlog::logger>& platform_log() {
  static const auto instance = log::get("parlavo_app_lib::platform");
  return instance;
}

}  // namespace

platform::TypingFallback clipboard_typing_fallback(std::shared_ptr<ClipboardPort> clipboard,
                                                   KeySimulatorFactory layout_keys,
                                                   std::shared_ptr<PasteRestoreSlot> slot) {
  return [port = std::move(clipboard), layout_keys = std::move(layout_keys),
          slot = std::move(slot)](std::string_view text) -> Status {
    if (!port || !layout_keys) return fail("no clipboard to paste the text the keyboard layout cannot type");
    auto opened = layout_keys();
    if (!opened) return std::unexpected(opened.error());
    KeySimulator& keys = **opened;
    auto saved = read_saved_clipboard(*port);
    if (auto written = port->write_text(std::string(text)); !written) return written;
    const auto written_sequence = port->sequence_number();
    // The target's requests count from the keystroke on.
    const auto keystroke = std::chrono::steady_clock::now();
    if (auto done = keys.key(NamedKey::Control, Direction::Press); !done) return done;
    auto pasted = keys.raw_key(RawKey::V, Direction::Click);
    (void)keys.key(NamedKey::Control, Direction::Release);
    if (!pasted && pasted.error().message.find(platform::kNoKeyInLayout) != std::string::npos) {
      // No v in the layout and none the keyboard can lend: Shift+Insert
      // needs no letter.
      if (auto done = keys.key(NamedKey::Shift, Direction::Press); !done) return done;
      pasted = keys.raw_key(RawKey::Insert, Direction::Click);
      (void)keys.key(NamedKey::Shift, Direction::Release);
    }
    if (!pasted) return pasted;
    // The restore waits for the target's requests as after any clipboard
    // paste, on a thread of its own, so nothing here waits for the target.
    const auto generation = slot->next_generation();
    slot->arm({port->sequence_number(), std::move(saved), generation, std::string(text)});
    RestoreContext context{.timer = std::make_shared<SystemTimer>(),
                           .clipboard = port,
                           .slot = slot,
                           .fields = nullptr,
                           .exclusions = {},
                           .dictation_left_on_clipboard = {}};
    RestoreJob job;
    job.text = std::string(text);
    job.keystroke = keystroke;
    job.generation = generation;
    job.written_sequence = written_sequence;
    if (auto started = start_restore_thread(std::move(context), std::move(job)); !started) {
      slot->withdraw(generation);
      platform_log()->warn("The clipboard is not put back after the typed text's paste: {}", started.error().message);
    }
    return {};
  };
}

}  // namespace parlavo::delivery
