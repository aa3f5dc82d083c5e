#pragma once
// One connection to sway's IPC socket ($SWAYSOCK): requests and their
// replies, or, once subscribed, the stream of events. Messages are framed
// as "i3-ipc", the payload's length and the message type (native byte
// order), then the JSON payload.

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/error.hpp"
#include "runtime/json.hpp"

namespace parlavo::platform::sway {

enum class IpcType : std::uint32_t {
  RunCommand = 0,
  Subscribe = 2,
  GetTree = 4,
  GetConfig = 9,
  GetBindingState = 12,
  // Events carry the high bit.
  WorkspaceEvent = 0x80000000,
  WindowEvent = 0x80000003,
};

struct IpcMessage {
  std::uint32_t type = 0;
  nlohmann::json payload;
};

class SwayIpc {
 public:
  // Connects to `socket_path`, or $SWAYSOCK when empty.
  static Result<std::unique_ptr<SwayIpc>> connect(std::string socket_path = {});
  ~SwayIpc();
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  // Sends one request and reads its reply (events are not expected on a
  // connection that was never subscribed).
  Result<nlohmann::json> request(IpcType type, std::string_view payload = {});
  Status send(IpcType type, std::string_view payload);
  Result<IpcMessage> read();
  int fd() const { return fd_; }

  // Runs sway commands; an error with sway's reason when one failed.
  Status run_command(std::string_view command);

 private:
  explicit SwayIpc(int fd) : fd_(fd) {}
  int fd_;
};

// The socket sway names in $SWAYSOCK; empty when unset.
std::string sway_socket();

}  // namespace parlavo::platform::sway
