#pragma once
// Services whose bodies belong to a platform host: the core defines what they
// offer, the GTK host (or a test double) provides the backend.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/service.hpp"
#include "framework/core/types.hpp"
#include "runtime/error.hpp"

namespace parlavo::fw {

// 1 dialogs ----------------------------------------------------------------
struct MessageBox {
  enum class Kind { Info, Warning, Error };
  enum class Buttons { Ok, OkCancel, YesNo };
  std::string title, text;
  Kind kind = Kind::Info;
  Buttons buttons = Buttons::Ok;
};
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct FileDialogOptions {
  std::string title;
  std::optional<std::filesystem::path> directory;
  std::string default_name;
  std::vector<FileFilter> filters;
};
using PathChosen = std::function<void(std::optional<std::filesystem::path>)>;

class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  // Blocks the caller until closed; true for OK or Yes.
  virtual bool message(const MessageBox& box) = 0;
  // `done` runs on the main thread; never blocks it.
  virtual void pick_file(FileDialogOptions options, PathChosen done) = 0;
  virtual void save_file(FileDialogOptions options, PathChosen done) = 0;
  // What the last save picker answered: the chosen path, or nullopt when it
  // was cancelled; nullopt before any save picker closed. Any thread.
  virtual std::optional<std::optional<std::filesystem::path>> last_save_result() const = 0;
};

class DialogService : public Service {
 public:
  explicit DialogService(std::shared_ptr<DialogBackend> backend = nullptr) : backend_(std::move(backend)) {}
  // Null in a headless run.
  DialogBackend* backend() const { return backend_.get(); }

 private:
  std::shared_ptr<DialogBackend> backend_;
};

// 4 clipboard --------------------------------------------------------------
class ClipboardService : public Service {
 public:
  virtual Result<std::optional<std::string>> read_text() = 0;
  virtual Status write_text(std::string text) = 0;
  virtual Result<std::optional<RgbaImage>> read_image() = 0;
  virtual Status write_image(const RgbaImage& image) = 0;
  virtual Status clear() = 0;
};

// 5 permission queries: macOS privacy permissions; nothing to ask here.
class PermissionQueries : public Service {
 public:
  bool check(std::string_view) const { return true; }
  bool request(std::string_view) const { return true; }
};

// 9 global shortcuts -------------------------------------------------------
enum class ShortcutState { Pressed, Released };
using ShortcutHandler = std::function<void(std::string_view shortcut, ShortcutState state)>;

class GlobalShortcuts : public Service {
 public:
  // Any thread; registration happens on the main thread and the call returns
  // with its answer. Handlers run one at a time, in the order of the keys, on
  // the main thread or on a thread of the service (the desktop portal's,
  // whose reports must not wait behind a busy main thread); they may change
  // the shortcuts.
  virtual bool is_registered(std::string_view shortcut) const = 0;
  virtual Status register_shortcut(std::string_view shortcut, ShortcutHandler handler) = 0;
  virtual Status unregister(std::string_view shortcut) = 0;
  virtual Status unregister_all() = 0;
  // A shortcut held only for a short while (during a recording). A service
  // that must hand the desktop its whole set at every change keeps these
  // apart, so registering one never disturbs a shortcut being held.
  virtual Status register_transient(std::string_view shortcut, ShortcutHandler handler) {
    return register_shortcut(shortcut, std::move(handler));
  }
  // The trigger the desktop bound for a registered shortcut, where the
  // desktop chooses it and it is not the one asked for; nothing otherwise.
  virtual std::optional<std::string> bound_trigger(std::string_view) const { return std::nullopt; }
  // Whether a registered shortcut is held down right now.
  virtual bool any_pressed() const { return false; }
};

// 11 updater ---------------------------------------------------------------
struct UpdateInfo {
  std::string version, current_version;
  std::optional<std::string> notes, pub_date;
  std::string url, signature;
};

class UpdaterService : public Service {
 public:
  // Blocking; runtime workers only. None when no newer version is offered.
  virtual Result<std::optional<UpdateInfo>> check() = 0;
  virtual Status download_and_install(
      const UpdateInfo& update, std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)> on_chunk,
      std::function<void()> on_downloaded) = 0;
};

}  // namespace parlavo::fw
