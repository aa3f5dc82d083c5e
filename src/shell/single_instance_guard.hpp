#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/named_thread.hpp"

namespace parlavo::shell {

// The program path followed by the arguments of a later start.
using ArgumentList = std::vector<std::string>;
using InstanceHandler = std::function<void(ArgumentList)>;

inline constexpr std::string_view kAppIdentifier = "com.parlavo.app";
// Marks a forward message; anything else on the socket is ignored.
inline constexpr std::uint32_t FORWARD_COPYDATA_ID = 1542;

struct GuardConfig {
  // Folder of the lock file and the socket ($XDG_RUNTIME_DIR, else the data
  // directory).
  std::filesystem::path runtime_dir;
  std::chrono::milliseconds forward_window{2500};
  std::chrono::milliseconds pass_pause{50};
  std::chrono::milliseconds send_timeout{1500};
  // The running instance's limit for one whole forward message, from the
  // moment its connection is taken.
  std::chrono::milliseconds message_deadline{1500};
  std::chrono::milliseconds ready_wait{2000};
  std::chrono::milliseconds takeover_lock_wait{2000};
};

// Names one start's command line across its delivery attempts, so that a
// copy whose answer came too late is not acted on a second time.
using ForwardId = std::array<unsigned char, 16>;
ForwardId new_forward_id();

struct ForwardMessage {
  ForwardId id{};
  ArgumentList args;
};

// The forward message: marker, forward id, field count, then each field as a
// 32-bit length and its bytes (working directory first, then the argument
// list). Lengths keep a "|" in a folder name from faking a field boundary.
std::string build_forward_payload(const std::optional<std::string>& working_dir, const ArgumentList& args,
                                  const ForwardId& id);

// The id and argument list of a forward message (working directory dropped,
// text decoded leniently), or nothing when the bytes are not one.
std::optional<ForwardMessage> decode_forward_payload(std::string_view bytes);

// At most one running instance per user: a lock file held with flock marks it,
// and a Unix-domain socket beside it (mode 0600, same-user peers only) takes
// the command lines of later starts, many connections at once, each within
// its message deadline.
class SingleInstanceGuard {
 public:
  enum class Outcome { Forwarded, Running };

  SingleInstanceGuard(GuardConfig config, std::ostream& err);
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  // Hands `args` to a running instance (Forwarded: the caller exits with 0),
  // or makes this process the running instance, taking over from one that
  // holds the lock but does not answer.
  Outcome enforce(const std::optional<std::string>& working_dir, const ArgumentList& args);

  bool taken_over() const { return taken_over_.load(); }

  // Installs the handler once and replays, in arrival order, what arrived
  // before it. Returns false (and drops `handler`) when one is installed.
  bool install_handler(InstanceHandler handler);

  std::filesystem::path lock_path() const;
  std::filesystem::path socket_path() const;

 private:
  bool try_lock();
  bool try_forward(const std::string& payload) const;
  void take_over();
  void start_receiver();
  void receiver_main(std::stop_token stop);
  void deliver(ArgumentList args);

  GuardConfig config_;
  std::ostream& err_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> taken_over_{false};
  std::atomic<bool> ready_{false};

  std::mutex pending_mutex_;
  std::optional<InstanceHandler> handler_;
  std::deque<ArgumentList> pending_;
  NamedThread receiver_;
};

}  // namespace parlavo::shell
