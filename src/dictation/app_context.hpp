#pragma once
// The name of the application in front when a dictation starts: shown and
// sent as context. Known programs get their product name; others the file
// name of their executable without its extension.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace parlavo::dictation {

// The current dictation's application name: written by the start, read by
// the pipeline after the stop.
class AppContextSlot {
 public:
  void set(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return name_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> name_;
};

// From the process's executable path (either separator). Table names
// compare ignoring ASCII case and a trailing ".exe", so Linux executables
// ("code", "firefox") and Windows names ("Code.exe") name the same program.
std::optional<std::string> name_foreground_application(std::string_view image_path);

// "de" and the like; none for "auto", region forms and anything else.
std::optional<std::string> hosted_language_hint(std::string_view selected_language);

}  // namespace parlavo::dictation
