#pragma once
// Dialogs on GTK: message boxes and the open and save pickers. A message box
// asked for on the main thread runs modally there; asked for on another
// thread it is shown on the main thread while the caller waits for the
// answer. The pickers never block the main thread: their answer arrives on
// it. The save picker's last answer is kept for callers that look it up
// after the picker closed. A picker belongs to the window its owner names:
// it stays above it, and never comes out larger than it.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "framework/core/main_thread.hpp"
#include "framework/services/interfaces.hpp"

typedef struct _GtkWidget GtkWidget;

namespace parlavo::fw {

class GtkDialogs : public DialogBackend {
 public:
  // The window the pickers belong to, asked for on the main thread each time
  // one opens; null, or a window not shown, for none.
  using Owner = std::function<GtkWidget*()>;

  // `main` is the GTK main thread's; it outlives the backend.
  explicit GtkDialogs(MainThread& main, Owner owner = {}) : main_(main), owner_(std::move(owner)) {}

  bool message(const MessageBox& box) override;
  void pick_file(FileDialogOptions options, PathChosen done) override;
  void save_file(FileDialogOptions options, PathChosen done) override;

  std::optional<std::optional<std::filesystem::path>> last_save_result() const override;

 private:
  void choose(bool save, FileDialogOptions options, PathChosen done);

  MainThread& main_;
  Owner owner_;
  mutable std::mutex mutex_;
  std::optional<std::optional<std::filesystem::path>> last_save_;
};

}  // namespace parlavo::fw
