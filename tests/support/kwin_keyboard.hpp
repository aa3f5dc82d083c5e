#pragma once

// Plays the user's keyboard on the KWin test desktop
// (scripts/test-env/40-kwin.sh) through tests/support/kwin_keys, KWin's fake
// input: keys that reach the focused native Wayland window and KWin's global
// shortcuts, as the user's own would.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::test {

// Runs kwin-keys once with `commands` ("down ctrl", "tap space", "type abc",
// as the tool takes them) and returns once KWin has taken every key.
Status kwin_keys(const std::vector<std::string>& commands);

// A kwin-keys that stays, for keys held across the steps of a test (a held
// hotkey). Its keys still down are released when it ends.
class KwinKeyboard {
 public:
  using Timeout = std::chrono::milliseconds;

  static Result<std::unique_ptr<KwinKeyboard>> start();
  // The same on the sway test desktop through sway-keys, a virtual keyboard
  // with `layout` ("de", "us:dvorak"); its commands name keys by keysym.
  static Result<std::unique_ptr<KwinKeyboard>> start_sway(const std::string& layout);
  // The same on the GNOME Shell test desktop through gnome-keys, a session
  // of Mutter's remote desktop; returns once the seat has its keyboard.
  static Result<std::unique_ptr<KwinKeyboard>> start_gnome(Timeout timeout = Timeout(10000));
  ~KwinKeyboard();
  KwinKeyboard(const KwinKeyboard&) = delete;
  KwinKeyboard& operator=(const KwinKeyboard&) = delete;

  // Sends one command and waits until KWin has taken it.
  Status send(std::string_view command, Timeout timeout = Timeout(5000));

 private:
  static Result<std::unique_ptr<KwinKeyboard>> start_tool(const std::vector<std::string>& args,
                                                          const std::vector<std::string>& env);
  KwinKeyboard(pid_t pid, int in_fd, int out_fd) : pid_(pid), in_fd_(in_fd), out_fd_(out_fd) {}
  // The tool's next line of output; an error when it says nothing in time.
  Result<std::string> read_line(Timeout timeout);

  pid_t pid_;
  int in_fd_;
  int out_fd_;
  std::string buffer_;
};

}  // namespace parlavo::test
