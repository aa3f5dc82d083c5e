#pragma once
// The clipboard as delivery uses it: text and images in their owners' forms,
// a number that changes whenever the content does, and who asked for it.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/timer.hpp"
#include "runtime/error.hpp"

namespace parlavo::platform {

// An image on the clipboard in the forms its owner offered it (each image
// target's name and bytes), so that it goes back under the same targets.
struct ImageForm {
  std::string target;
  std::vector<std::uint8_t> bytes;
  bool operator==(const ImageForm&) const = default;
};
struct ClipboardImage {
  std::vector<ImageForm> forms;
  bool operator==(const ClipboardImage&) const = default;
};

// Who asked for the clipboard, where the clipboard can tell: the display
// server's client (its connection) and, where the server knows it, that
// client's process. The window manager's own client relays the requests of
// programs that are not clients of this display server (a compositor's
// Wayland programs reading an X11 owner): who is behind such a request is
// not known.
struct Requestor {
  std::uint64_t client = 0;
  std::optional<pid_t> pid;
  bool relay = false;
  bool operator==(const Requestor&) const = default;
};

// One request another program made for what the clipboard holds: when it
// came, the form asked for, whether that form was the text itself (a paste
// reads it) rather than the list of forms or the owner's time, and who
// asked, where the clipboard can tell.
struct ClipboardRequest {
  Instant at;
  std::string target;
  bool text = false;
  std::optional<Requestor> from;
};

// The framework's clipboard service and a number that changes whenever the
// clipboard's content does. A read that fails (an owner that does not
// answer, one that shows no forms at all) means the content could not be
// read, which is not an empty clipboard.
class ClipboardPort {
 public:
  virtual ~ClipboardPort() = default;
  virtual Result<std::optional<std::string>> read_text() = 0;
  virtual Result<std::optional<ClipboardImage>> read_image() = 0;
  virtual Status write_text(const std::string& text) = 0;
  virtual Status write_image(const ClipboardImage& image) = 0;
  virtual Status clear() = 0;
  virtual std::uint32_t sequence_number() = 0;
  // When the clipboard last changed hands (a write of ours or another
  // program's); nothing when the clipboard cannot tell.
  virtual std::optional<Instant> changed_at() { return std::nullopt; }
  // The requests other programs made for the content last written, oldest
  // first; nothing when the clipboard cannot tell.
  virtual std::optional<std::vector<ClipboardRequest>> requests() { return std::nullopt; }
  // The client that holds the keyboard focus now (a paste keystroke goes
  // to it), in the terms of the requests' requestors; nothing when the
  // clipboard cannot tell.
  virtual std::optional<Requestor> keyboard_focus() { return std::nullopt; }
  // How long a target's requests must have stopped before it has taken the
  // content, where no field tells; nothing: the restore's own default.
  virtual std::optional<Millis> request_quiet() const { return std::nullopt; }
};

}  // namespace parlavo::platform
