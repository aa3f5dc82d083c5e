#pragma once
// Window-state memory: size, position and maximised state of the windows not
// on the deny list, kept in one file (".window-state.json" by default),
// written atomically with mode 0600. An unreadable file is kept aside as
// "<name>.corrupt-<unix ms>" and the memory starts empty.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "framework/core/service.hpp"
#include "framework/core/window.hpp"
#include "runtime/clock.hpp"
#include "runtime/error.hpp"

namespace parlavo::fw {

struct WindowStateOptions {
  std::filesystem::path folder;  // the application data folder
  std::string file_name = ".window-state.json";
  std::set<std::string, std::less<>> denylist;  // labels never saved or restored
  std::shared_ptr<Clock> clock = make_system_clock();
};

class WindowStateService : public Service {
 public:
  explicit WindowStateService(WindowStateOptions options);

  void remember(std::string_view label, const WindowGeometry& geometry);
  std::optional<WindowGeometry> recall(std::string_view label) const;
  Status save() const;
  // Exit: remember every window the host still has, then write.
  void on_exit(App& app) override;

  std::filesystem::path file() const { return options_.folder / options_.file_name; }

 private:
  void load();

  WindowStateOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, WindowGeometry, std::less<>> windows_;
};

}  // namespace parlavo::fw
