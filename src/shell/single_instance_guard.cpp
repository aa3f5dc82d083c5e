#include "shell/single_instance_guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "runtime/connection_set.hpp"
#include "text/utf8.hpp"

namespace parlavo::shell {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Bounds that keep a hostile or broken peer from making us allocate much.
constexpr std::uint32_t kMaxFields = 4096;
constexpr std::size_t kMaxMessageBytes = 1 << 20;
// Connections read at once; a newer one pushes out the oldest.
constexpr int kMaxConnections = 64;
constexpr std::size_t kReadChunk = 4096;

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::optional<std::uint32_t> take_u32(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return value;
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_exact(int fd, char* buffer, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, buffer, size, 0);
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// How much of a forward message has arrived: the marker, the forward id,
// the count, then each field's length and bytes.
struct Framing {
  enum class State { Incomplete, Complete, Invalid } state;
  std::size_t size = 0;
};

Framing frame_forward_message(std::string_view received) {
  constexpr std::size_t kHeader = 4 + std::tuple_size_v<ForwardId> + 4;
  if (received.size() < kHeader) return {Framing::State::Incomplete};
  std::string_view header = received;
  auto id = take_u32(header);
  header.remove_prefix(std::tuple_size_v<ForwardId>);
  auto count = take_u32(header);
  if (*id != FORWARD_COPYDATA_ID || *count == 0 || *count > kMaxFields) return {Framing::State::Invalid};
  std::size_t at = kHeader;
  for (std::uint32_t i = 0; i < *count; ++i) {
    std::string_view rest = received.substr(at);
    auto length = take_u32(rest);
    if (!length) return {Framing::State::Incomplete};
    at += 4 + *length;
    if (at > kMaxMessageBytes) return {Framing::State::Invalid};
    if (at > received.size()) return {Framing::State::Incomplete};
  }
  return {Framing::State::Complete, at};
}

// The ids of the forwards acted on lately: a sender repeats its id only
// within its own few seconds of attempts, so a short memory is enough.
class RecentForwards {
 public:
  // True the first time `id` is seen.
  bool first_time(const ForwardId& id) {
    if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return false;
    ids_.push_back(id);
    if (ids_.size() > kKept) ids_.pop_front();
    return true;
  }

 private:
  static constexpr std::size_t kKept = 256;
  std::deque<ForwardId> ids_;
};

// One connection's bytes so far: acts on a whole forward message once and
// answers it, or waits for more.
ConnectionSet::Progress take_forward(int fd, const std::string& received, RecentForwards& recent,
                                     const std::function<void(ArgumentList)>& deliver) {
  auto framing = frame_forward_message(received);
  if (framing.state == Framing::State::Incomplete) return ConnectionSet::Progress::NeedMore;
  if (framing.state == Framing::State::Invalid) return ConnectionSet::Progress::Done;
  auto message = decode_forward_payload(std::string_view(received).substr(0, framing.size));
  if (!message) return ConnectionSet::Progress::Done;
  // A repeat is a sender that did not get our first answer in time: it was
  // delivered then, so it is only answered now.
  if (recent.first_time(message->id)) deliver(std::move(message->args));
  const char ack = 1;
  write_all(fd, std::string_view(&ack, 1));
  return ConnectionSet::Progress::Done;
}

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// The pid written into the lock file by its holder.
std::optional<pid_t> recorded_pid(int lock_fd) {
  char buffer[32] = {};
  ssize_t n = ::pread(lock_fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return std::nullopt;
  char* end = nullptr;
  long pid = std::strtol(buffer, &end, 10);
  if (end == buffer || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// True when /proc/locks shows `pid` holding an flock on the file of `fd`: the
// proof that a recorded pid still belongs to the lock holder and was not
// reused by an unrelated process.
bool holds_flock(pid_t pid, int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string index, kind, mode, access, device;
    long holder = 0;
    fields >> index >> kind;
    if (kind != "FLOCK") continue;  // other lock kinds, and "->" lines of waiters
    fields >> mode >> access >> holder >> device;
    auto first = device.find(':'), second = device.rfind(':');
    if (first == std::string::npos || second == first) continue;
    unsigned long major = std::stoul(device.substr(0, first), nullptr, 16);
    unsigned long minor = std::stoul(device.substr(first + 1, second - first - 1), nullptr, 16);
    unsigned long long inode = std::stoull(device.substr(second + 1));
    if (holder == pid && inode == st.st_ino && major == ::major(st.st_dev) && minor == ::minor(st.st_dev)) return true;
  }
  return false;
}

}  // namespace

ForwardId new_forward_id() {
  ForwardId id{};
  if (::getrandom(id.data(), id.size(), GRND_NONBLOCK) != static_cast<ssize_t>(id.size())) {
    // No entropy yet (early in boot): the pid and the clock still tell this
    // start from the others.
    const auto pid = static_cast<std::uint64_t>(::getpid());
    const auto now = static_cast<std::uint64_t>(SteadyClock::now().time_since_epoch().count());
    std::memcpy(id.data(), &pid, sizeof pid);
    std::memcpy(id.data() + sizeof pid, &now, sizeof now);
  }
  return id;
}

std::string build_forward_payload(const std::optional<std::string>& working_dir, const ArgumentList& args,
                                  const ForwardId& id) {
  std::string payload;
  put_u32(payload, FORWARD_COPYDATA_ID);
  payload.append(reinterpret_cast<const char*>(id.data()), id.size());
  put_u32(payload, static_cast<std::uint32_t>(args.size() + 1));
  const std::string directory = working_dir.value_or("");
  put_u32(payload, static_cast<std::uint32_t>(directory.size()));
  payload += directory;
  for (const auto& arg : args) {
    put_u32(payload, static_cast<std::uint32_t>(arg.size()));
    payload += arg;
  }
  return payload;
}

std::optional<ForwardMessage> decode_forward_payload(std::string_view bytes) {
  auto marker = take_u32(bytes);
  if (!marker || *marker != FORWARD_COPYDATA_ID || bytes.size() < std::tuple_size_v<ForwardId>) return std::nullopt;
  ForwardMessage message;
  std::memcpy(message.id.data(), bytes.data(), message.id.size());
  bytes.remove_prefix(message.id.size());
  auto count = take_u32(bytes);
  if (!count || *count == 0 || *count > kMaxFields) return std::nullopt;
  ArgumentList fields;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto length = take_u32(bytes);
    if (!length || *length > bytes.size()) return std::nullopt;
    fields.push_back(text::to_valid_utf8(bytes.substr(0, *length)));
    bytes.remove_prefix(*length);
  }
  if (!bytes.empty()) return std::nullopt;
  fields.erase(fields.begin());  // the working directory
  message.args = std::move(fields);
  return message;
}

SingleInstanceGuard::SingleInstanceGuard(GuardConfig config, std::ostream& err)
    : config_(std::move(config)), err_(err) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  if (receiver_.joinable()) {
    receiver_.request_stop();
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    receiver_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path().c_str());
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::filesystem::path SingleInstanceGuard::lock_path() const {
  return config_.runtime_dir / (std::string(kAppIdentifier) + "-preflight.lock");
}

std::filesystem::path SingleInstanceGuard::socket_path() const {
  return config_.runtime_dir / (std::string(kAppIdentifier) + "-sic.sock");
}

bool SingleInstanceGuard::try_lock() {
  if (lock_fd_ < 0) {
    std::error_code ec;
    std::filesystem::create_directories(config_.runtime_dir, ec);
    lock_fd_ = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) return false;
  }
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) return false;
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock_fd_, 0) == 0) {
    [[maybe_unused]] auto n = ::pwrite(lock_fd_, pid.data(), pid.size(), 0);
  }
  return true;
}

bool SingleInstanceGuard::try_forward(const std::string& payload) const {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  set_timeouts(fd, config_.send_timeout);
  auto address = socket_address(socket_path());
  bool delivered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      write_all(fd, payload)) {
    char ack = 0;
    delivered = read_exact(fd, &ack, 1) && ack == 1;
  }
  ::close(fd);
  return delivered;
}

SingleInstanceGuard::Outcome SingleInstanceGuard::enforce(const std::optional<std::string>& working_dir,
                                                          const ArgumentList& args) {
  if (!try_lock()) {
    const auto deadline = SteadyClock::now() + config_.forward_window;
    // One id for every attempt: the running instance acts on it once, even
    // when an attempt's answer came too late and the next one repeats it.
    const std::string payload = build_forward_payload(working_dir, args, new_forward_id());
    while (true) {
      if (try_forward(payload)) return Outcome::Forwarded;
      if (SteadyClock::now() >= deadline) break;
      std::this_thread::sleep_for(config_.pass_pause);
    }
    take_over();
  }
  start_receiver();
  return Outcome::Running;
}

void SingleInstanceGuard::take_over() {
  taken_over_ = true;
  err_ << "Another Parlavo process holds the single-instance lock but does not answer; taking over as the running "
          "instance.\n";
  if (lock_fd_ >= 0) {
    auto pid = recorded_pid(lock_fd_);
    if (pid && *pid != ::getpid()) {
      if (!holds_flock(*pid, lock_fd_)) {
        err_ << "Could not open the unresponsive Parlavo process " << *pid << " to end it.\n";
      } else if (::kill(*pid, SIGKILL) == 0) {
        err_ << "Ended the unresponsive Parlavo process " << *pid << ".\n";
      } else {
        err_ << "The unresponsive Parlavo process " << *pid << " could not be ended.\n";
      }
    }
    // The ended holder's lock goes with it; wait a bounded time to hold it.
    const auto deadline = SteadyClock::now() + config_.takeover_lock_wait;
    while (!try_lock() && SteadyClock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  err_.flush();
}

void SingleInstanceGuard::start_receiver() {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  receiver_ = NamedThread("single-instance-receiver", [this](std::stop_token stop) { receiver_main(stop); });
  const auto deadline = SteadyClock::now() + config_.ready_wait;
  while (!ready_.load() && SteadyClock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void SingleInstanceGuard::receiver_main(std::stop_token stop) {
  const auto path = socket_path();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  auto address = socket_address(path);
  ::unlink(path.c_str());  // a socket left by an ended holder; we hold the lock now
  // Created owner-only from the start, so no other user can ever connect.
  mode_t old_mask = ::umask(0177);
  bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::umask(old_mask);
  if (bound && ::chmod(path.c_str(), 0600) == 0 && ::listen(fd, kMaxConnections) == 0) {
    listen_fd_ = fd;
  } else if (fd >= 0) {
    ::close(fd);
  }
  ready_ = true;
  if (listen_fd_ < 0) return;

  // Every connection is read beside the others, each only until its message
  // deadline: a peer that connects and stays silent, or drips its bytes,
  // keeps no later start from being answered.
  RecentForwards recent;
  const std::function<void(ArgumentList)> deliver_args = [this](ArgumentList args) { deliver(std::move(args)); };
  ConnectionSet connections(kMaxConnections, kReadChunk,
                            {.on_data = [&](int connection, const std::string& received) {
                               return take_forward(connection, received, recent, deliver_args);
                             },
                             .on_cut = [](int) {}});
  std::vector<pollfd> fds;
  while (!stop.stop_requested()) {
    fds.assign({pollfd{listen_fd_, POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}});
    connections.append_poll_fds(fds);
    auto next = connections.next_deadline();
    if (::poll(fds.data(), fds.size(), next ? poll_timeout_until(*next) : -1) < 0) continue;
    if (fds[1].revents != 0 || stop.stop_requested()) break;
    connections.serve(std::span(fds).subspan(2));
    if (fds[0].revents == 0) continue;
    int connection = -1;
    while ((connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
      ucred peer{};
      socklen_t size = sizeof peer;
      if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
        ::close(connection);
        continue;
      }
      connections.add(connection, SteadyClock::now() + config_.message_deadline);
    }
  }
}

void SingleInstanceGuard::deliver(ArgumentList args) {
  std::unique_lock lock(pending_mutex_);
  if (!handler_) {
    pending_.push_back(std::move(args));
    return;
  }
  auto handler = *handler_;
  lock.unlock();
  handler(std::move(args));
}

bool SingleInstanceGuard::install_handler(InstanceHandler handler) {
  std::deque<ArgumentList> waiting;
  {
    std::lock_guard lock(pending_mutex_);
    if (handler_) return false;
    handler_ = handler;
    waiting.swap(pending_);
  }
  for (auto& args : waiting) handler(std::move(args));
  return true;
}

}  // namespace parlavo::shell
