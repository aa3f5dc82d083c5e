/*
 * Speaks sway's i3-ipc protocol over a Unix stream socket: connect opens it, send writes a header
 * and payload, read takes one whole message back as JSON, and request pairs the two. run_command
 * builds on request. There is no queue: a request expects the next message on the stream to be its
 * reply, so requests must follow one another and not overlap. The object owns the descriptor and
 * closes it in its destructor.
 */
#include "platform/sway/sway_ipc.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace parlavo::platform::sway {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
// Fourteen bytes: six of magic, four for the payload's length and four for the message type.
constexpr std::size_t kHeader = sizeof kMagic + 8;
// Well above any tree a desktop has; a larger length is a broken stream.
constexpr std::uint32_t kMaxPayload = 64u << 20;

Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // A stream socket may accept fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a
    // closed peer into an EPIPE error instead of a SIGPIPE that could end the process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string("sway's IPC socket: ") + std::strerror(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Status read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // recv returns 0 at the end of the stream and sets no errno, so this case needs its own text.
    if (n == 0) return fail("sway closed its IPC socket");
    if (n < 0) return fail(std::string("sway's IPC socket: ") + std::strerror(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string sway_socket() {
  const char* path = std::getenv("SWAYSOCK");
  return path ? path : "";
}

Result<std::unique_ptr<SwayIpc>> SwayIpc::connect(std::string socket_path) {
  if (socket_path.empty()) socket_path = sway_socket();
  if (socket_path.empty()) return fail("SWAYSOCK is not set: this is not a sway session");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // `>=` leaves room for the terminating null that the copy below includes.
  if (socket_path.size() >= sizeof address.sun_path) return fail("sway's IPC socket path is too long");
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close may overwrite errno, so the reason is saved first.
    const int error = errno;
    ::close(fd);
    return fail("cannot connect to sway's IPC socket " + socket_path + ": " + std::strerror(error));
  }
  return std::unique_ptr<SwayIpc>(new SwayIpc(fd));
}

SwayIpc::~SwayIpc() { ::close(fd_); }

Status SwayIpc::send(IpcType type, std::string_view payload) {
  char header[kHeader];
  std::memcpy(header, kMagic, sizeof kMagic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  const auto code = static_cast<std::uint32_t>(type);
  // Length and type go out in host byte order, as i3-ipc defines them.
  std::memcpy(header + sizeof kMagic, &length, 4);
  std::memcpy(header + sizeof kMagic + 4, &code, 4);
  if (auto done = write_all(fd_, header, sizeof header); !done) return done;
  return write_all(fd_, payload.data(), payload.size());
}

Result<IpcMessage> SwayIpc::read() {
  char header[kHeader];
  if (auto done = read_all(fd_, header, sizeof header); !done) return std::unexpected(done.error());
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return fail("sway's IPC socket sent no i3-ipc header");
  std::uint32_t length = 0;
  IpcMessage message;
  std::memcpy(&length, header + sizeof kMagic, 4);
  std::memcpy(&message.type, header + sizeof kMagic + 4, 4);
  // Checked before the body is allocated, because the length comes straight from the stream.
  if (length > kMaxPayload) return fail("sway's IPC message is too long");
  std::string body(length, '\0');
  if (auto done = read_all(fd_, body.data(), body.size()); !done) return std::unexpected(done.error());
  // With exceptions off, malformed text, an empty body included, yields a discarded value instead
  // of throwing.
  message.payload = nlohmann::json::parse(body, nullptr, false);
  if (message.payload.is_discarded()) return fail("sway's IPC message is not JSON");
  return message;
}

Result<nlohmann::json> SwayIpc::request(IpcType type, std::string_view payload) {
  if (auto sent = send(type, payload); !sent) return std::unexpected(sent.error());
  auto reply = read();
  if (!reply) return std::unexpected(reply.error());
  if (reply->type != static_cast<std::uint32_t>(type)) return fail("sway answered another request");
  return std::move(reply->payload);
}

Status SwayIpc::run_command(std::string_view command) {
  auto reply = request(IpcType::RunCommand, command);
  if (!reply) return std::unexpected(reply.error());
  if (!reply->is_array()) return fail("sway's answer to a command is not a list");
  // sway returns one result per command, so `a; b` has two; the first refused one ends the loop
  // with its error. A result without `success` counts as refused.
  for (const auto& result : *reply) {
    if (!result.value("success", false)) {
      return fail("sway refused `" + std::string(command) + "`: " + result.value("error", std::string("no reason")));
    }
  }
  return {};
}

}  // namespace parlavo::platform::sway
