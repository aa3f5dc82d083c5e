/*
 * Keeps open sockets in arrival order for the owner's poll loop: append_poll_fds, poll until
 * next_deadline, then serve with the same entries. serve pairs entries with connections by index,
 * so an add between the two calls would shift them when the set is full.
 */
#include "runtime/connection_set.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace parlavo {

// Capacity is at least 1 because add takes the front of a full set, which must exist. read_chunk
// must be above 0: recv into no space returns 0, which counts as a closed peer.
ConnectionSet::ConnectionSet(std::size_t capacity, std::size_t read_chunk, Handlers handlers)
    : capacity_(std::max<std::size_t>(capacity, 1)), read_chunk_(read_chunk), handlers_(std::move(handlers)) {}

ConnectionSet::~ConnectionSet() {
  for (const auto& open : open_) ::close(open.fd);
}

void ConnectionSet::add(int fd, Clock::time_point deadline) {
  if (open_.size() >= capacity_) {
    handlers_.on_cut(open_.front().fd);
    ::close(open_.front().fd);
    open_.erase(open_.begin());
  }
  open_.push_back(Open{fd, deadline, {}});
}

void ConnectionSet::append_poll_fds(std::vector<pollfd>& fds) const {
  for (const auto& open : open_) fds.push_back(pollfd{open.fd, POLLIN, 0});
}

std::optional<ConnectionSet::Clock::time_point> ConnectionSet::next_deadline() const {
  std::optional<Clock::time_point> next;
  for (const auto& open : open_) {
    if (!next || open.deadline < *next) next = open.deadline;
  }
  return next;
}

void ConnectionSet::serve(std::span<const pollfd> polled) {
  std::vector<bool> finished(open_.size(), false);
  std::string chunk(read_chunk_, '\0');
  for (std::size_t i = 0; i < open_.size() && i < polled.size(); ++i) {
    if (polled[i].revents == 0) continue;
    // Handlers must not call add, which could move or erase the element behind this reference.
    auto& open = open_[i];
    ssize_t n = ::recv(open.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n > 0) {
      open.received.append(chunk.data(), static_cast<std::size_t>(n));
      finished[i] = handlers_.on_data(open.fd, open.received) == Progress::Done;
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      handlers_.on_cut(open.fd);
      finished[i] = true;
    }
  }
  const auto now = Clock::now();
  for (std::size_t i = 0; i < open_.size(); ++i) {
    // A request completed in this round escapes its deadline; one still partial does not.
    if (!finished[i] && now >= open_[i].deadline) {
      handlers_.on_cut(open_[i].fd);
      finished[i] = true;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < open_.size(); ++i) {
    if (finished[i]) {
      ::close(open_[i].fd);
    } else {
      if (kept != i) open_[kept] = std::move(open_[i]);  // a self-move would empty what arrived
      ++kept;
    }
  }
  open_.resize(kept);
}

int poll_timeout_until(ConnectionSet::Clock::time_point until) {
  // Rounded up, so 0.4 ms left waits 1 ms instead of spinning on 0. A past time becomes 0, as poll
  // takes a negative timeout as endless.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - ConnectionSet::Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace parlavo
