/*
 * Binds the delivery logic to the desktop services: one adapter turns each port call into a call
 * on the paste entry, the clipboard, the UI, the command records or the field watch. A delivery
 * request goes through post_to_main to deliver_on_main_thread, which reaches the desktop through
 * that adapter. A replay takes another path: a task on the executor reads the history and then
 * posts its paste to the main loop. It does not use the ports, so it starts no field watch and
 * records no delivered text. The UI wrapper forwards each call and also empties the shared start
 * window when the tray goes idle.
 */
#include "dictation/desktop_delivery.hpp"

#include "delivery/command/command_records.hpp"
#include "delivery/fields/field_watch.hpp"
#include "delivery/paste.hpp"
#include "dictation/log_targets.hpp"
#include "managers/history/history_manager.hpp"
#include "runtime/executor.hpp"
#include "runtime/log.hpp"

namespace parlavo::dictation {

namespace {

// Owns a copy of the config, so its shared pointers keep the services alive as long as the ports.
// paste, ui and cancel_generation are used without a null check and must be set; records and
// field_watch may be null.
class DesktopDeliveryPorts final : public DeliveryPorts {
 public:
  explicit DesktopDeliveryPorts(DesktopDeliveryConfig config) : config_(std::move(config)) {}

  std::uint64_t cancel_generation() const override { return config_.cancel_generation(); }
  void paste(const std::string& text, bool press_enter, std::function<void()> inserted,
             std::function<void(Status)> done) override {
    // The paste entry takes the two callbacks in the opposite order to this port: done first, then
    // inserted.
    delivery::paste(*config_.paste, text, press_enter, true, std::move(done), std::move(inserted));
  }
  Status write_clipboard(const std::string& text) override {
    // A missing clipboard becomes an error status, so the refusal path in after_the_paste can
    // still choose its card for lost text.
    if (!config_.paste->clipboard) return fail("no clipboard service");
    return config_.paste->clipboard->write_text(text);
  }
  std::optional<delivery::PasteKeyFault> key_fault(const Error& error) const override {
    // nullopt tells after_the_paste that no key was at fault, which sends it on to the general
    // paste failure.
    if (!delivery::paste_key_failed(error)) return std::nullopt;
    return delivery::paste_key_fault(error);
  }
  bool paste_method_none() const override {
    // The settings are asked for at each call and not kept, so an answer after the paste can
    // differ from one before it.
    return config_.paste->settings().paste_method == settings::PasteMethod::None;
  }
  bool copy_to_clipboard() const override {
    return config_.paste->settings().clipboard_handling == settings::ClipboardHandling::CopyToClipboard;
  }
  void raise_notice(Notice notice) override { config_.ui->raise_notice(std::move(notice)); }
  void settle_overlay(OverlayEnd end) override {
    if (end == OverlayEnd::ShowClipboard) {
      config_.ui->show_clipboard_outcome();
    } else if (!config_.ui->outcome_is_newest()) {
      // An ended state still on screen hides itself.
      config_.ui->hide_overlay();
    }
  }
  void tray_idle() override { config_.ui->set_tray(TrayState::Idle); }
  void set_last_delivered_text(std::string text) override {
    if (config_.records) config_.records->dictation_delivered(std::move(text));
  }
  void start_field_watch(std::string learning_copy, std::string file_name) override {
    if (config_.field_watch) config_.field_watch->start({std::move(learning_copy), std::move(file_name)});
  }

 private:
  DesktopDeliveryConfig config_;
};

class StartWindowResetUi final : public DictationUi {
 public:
  StartWindowResetUi(std::shared_ptr<DictationUi> ui, std::shared_ptr<delivery::StartWindow> start_window)
      : ui_(std::move(ui)), start_window_(std::move(start_window)) {}

  void show_overlay(OverlayShow state) override { ui_->show_overlay(state); }
  void hide_overlay() override { ui_->hide_overlay(); }
  void show_cancelled_outcome() override { ui_->show_cancelled_outcome(); }
  void show_clipboard_outcome() override { ui_->show_clipboard_outcome(); }
  void show_failed_outcome() override { ui_->show_failed_outcome(); }
  bool outcome_is_newest() const override { return ui_->outcome_is_newest(); }
  void set_tray(TrayState state) override {
    // Only Idle empties the window. after_the_paste sets the tray idle once the paste has ended,
    // so a start window is still there while the paste runs.
    if (state == TrayState::Idle) start_window_->set(std::nullopt);
    ui_->set_tray(state);
  }
  void raise_notice(Notice notice) override { ui_->raise_notice(std::move(notice)); }

 private:
  std::shared_ptr<DictationUi> ui_;
  std::shared_ptr<delivery::StartWindow> start_window_;
};

}  // namespace

std::shared_ptr<DeliveryPorts> make_desktop_delivery_ports(DesktopDeliveryConfig config) {
  return std::make_shared<DesktopDeliveryPorts>(std::move(config));
}

std::function<bool(DeliveryRequest)> make_deliver_on_main(DesktopDeliveryConfig config) {
  // Copied out before config is moved into the ports; read afterwards, the member would be in a
  // moved-from state.
  auto post = config.post_to_main;
  std::shared_ptr<DeliveryPorts> ports = make_desktop_delivery_ports(std::move(config));
  return [post = std::move(post), ports](DeliveryRequest request) {
    return post([ports, request = std::move(request)] {
      // The ports stay alive until the paste has ended.
      deliver_on_main_thread(request, *ports, [ports](DeliveryEnd) {});
    });
  };
}

void paste_transcript(delivery::PasteContext& paste, const std::string& text, bool press_enter,
                      std::function<void(Status)> done) {
  const auto settings = paste.settings();
  // A text followed by Enter gets no space. With auto_submit on and a real paste method, "Done."
  // stays "Done."; with the method None no Enter is expected, so it becomes "Done. ".
  const bool skip_space =
      press_enter || (settings.paste_method != settings::PasteMethod::None && settings.auto_submit);
  delivery::paste(paste, append_trailing_space(text, skip_space), press_enter, true, std::move(done));
}

void replay_paste(delivery::PasteContext& paste, std::shared_ptr<DictationUi> ui, const std::string& text) {
  // The callback owns ui, because the outcome may arrive after this function has returned.
  paste_transcript(paste, text, false, [ui = std::move(ui)](Status pasted) {
    if (pasted) return;
    actions_log()->error("Replay last dictation: failed to paste: {}", pasted.error().message);
    // The refusal is recognised by its message alone, so the constant must stay identical to the
    // text the paste entry reports.
    if (pasted.error().message == kStartMenuRefusal)
      ui->raise_notice(
          Notice{NoticeLevel::Warning, "notice.notInsertedTitle", "notice.notInsertedHistory", {}, {}, {}});
  });
}

void replay_last_dictation(const history::HistoryManager& history, const DesktopDeliveryConfig& config) {
  auto text = replay_text(history);
  // replay_text has already logged why there is nothing to paste.
  if (!text) return;
  // The job holds its own shared pointers and text, since config is only a reference and may be
  // gone when the main loop gets to it.
  const bool posted = config.post_to_main(
      [paste = config.paste, ui = config.ui, text = std::move(*text)] { replay_paste(*paste, ui, text); });
  if (!posted)
    actions_log()->error("Replay last dictation: failed to run paste on main thread: {}", "main loop is gone");
}

std::shared_ptr<DictationUi> with_start_window_reset(std::shared_ptr<DictationUi> ui,
                                                     std::shared_ptr<delivery::StartWindow> start_window) {
  return std::make_shared<StartWindowResetUi>(std::move(ui), std::move(start_window));
}

std::function<void()> make_spawn_replay(std::shared_ptr<history::HistoryManager> history,
                                        DesktopDeliveryConfig config, std::shared_ptr<Executor> executor) {
  return [history = std::move(history), config = std::move(config), executor = std::move(executor)] {
    // Captured by copy and not moved, so the returned function can be called again and each call
    // spawns a complete task.
    executor->spawn([history, config] { replay_last_dictation(*history, config); });
  };
}

}  // namespace parlavo::dictation
