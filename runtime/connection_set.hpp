#pragma once
// Short requests read from many connections side by side on one thread, each
// bounded by a deadline for its whole request, so that a peer that sends
// slowly or not at all holds up no other. The owner polls the set's
// descriptors beside its own (listener, wake-up) and hands the result back.

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace parlavo {

class ConnectionSet {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Progress { NeedMore, Done };

  struct Handlers {
    // After each read, with everything received so far; Done closes it.
    std::function<Progress(int fd, const std::string& received)> on_data;
    // The connection ends before `on_data` was done with it: the peer closed
    // or failed, its deadline passed, or a newer one took its place. Called
    // before the descriptor is closed, so an answer can still go out.
    std::function<void(int fd)> on_cut;
  };

  // At most `capacity` connections at once; each read takes at most
  // `read_chunk` bytes.
  ConnectionSet(std::size_t capacity, std::size_t read_chunk, Handlers handlers);
  ~ConnectionSet();  // closes what is still open, without `on_cut`
  ConnectionSet(const ConnectionSet&) = delete;
  ConnectionSet& operator=(const ConnectionSet&) = delete;

  // Takes ownership of the non-blocking `fd`. When the set is full, its
  // oldest connection is cut first: the one that has had the longest time.
  void add(int fd, Clock::time_point deadline);

  // The open connections' descriptors, appended in the order `serve` takes
  // them back.
  void append_poll_fds(std::vector<pollfd>& fds) const;
  std::optional<Clock::time_point> next_deadline() const;

  // Given the polled entries that `append_poll_fds` added: reads each ready
  // connection once and cuts those whose deadline has passed.
  void serve(std::span<const pollfd> polled);

  std::size_t size() const { return open_.size(); }

 private:
  struct Open {
    int fd;
    Clock::time_point deadline;
    std::string received;
  };

  std::size_t capacity_;
  std::size_t read_chunk_;
  Handlers handlers_;
  std::vector<Open> open_;  // oldest first
};

// The poll timeout in milliseconds until `until` (at least 0, at most a
// minute so a long wait wakes now and then).
int poll_timeout_until(ConnectionSet::Clock::time_point until);

}  // namespace parlavo
