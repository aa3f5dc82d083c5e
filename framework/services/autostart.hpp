#pragma once
// Log-on start through an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<name>.desktop. Whether it is on is read back
// from the file system every time, so an entry removed or switched off
// outside the program reads as off.

#include <filesystem>
#include <string>
#include <vector>

#include "framework/core/service.hpp"
#include "runtime/error.hpp"

namespace parlavo::fw {

struct AutostartOptions {
  std::string name = "Parlavo";       // the entry's name and file name
  std::filesystem::path executable;   // empty: this process's executable
  std::vector<std::string> args;      // none by default
  std::filesystem::path config_home;  // empty: $XDG_CONFIG_HOME, else ~/.config
};

// One argument of an Exec line: quoted when it holds a reserved character,
// with '%' doubled and the value's own backslash escaping applied.
std::string quote_exec_arg(std::string_view arg);

class Autostart : public Service {
 public:
  explicit Autostart(AutostartOptions options = {}) : options_(std::move(options)) {}

  Status enable();
  Status disable();
  Result<bool> is_enabled() const;

  Result<std::filesystem::path> entry_path() const;
  std::string entry_text() const;

 private:
  AutostartOptions options_;
};

}  // namespace parlavo::fw
