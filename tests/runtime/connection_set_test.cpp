#include "runtime/connection_set.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace parlavo {
namespace {

using namespace std::chrono_literals;

// A set of two fed over socket pairs: a third connection pushes out the
// oldest, a request is done when its line is whole, and a connection past
// its own deadline is cut while a newer one goes on.
TEST(ConnectionSet, PushesOutTheOldestAndCutsEachAtItsOwnDeadline) {
  std::map<int, std::string> peer_of;  // our end -> name
  std::vector<std::string> cut, done;
  ConnectionSet set(2, 4,
                    {.on_data =
                         [&](int fd, const std::string& received) {
                           if (received.find('\n') == std::string::npos) return ConnectionSet::Progress::NeedMore;
                           done.push_back(peer_of[fd] + ":" + received);
                           return ConnectionSet::Progress::Done;
                         },
                     .on_cut = [&](int fd) { cut.push_back(peer_of[fd]); }});
  std::map<std::string, int> client;
  auto open = [&](const std::string& name, ConnectionSet::Clock::duration limit) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    peer_of[pair[0]] = name;
    client[name] = pair[1];
    set.add(pair[0], ConnectionSet::Clock::now() + limit);
  };
  auto serve_until = [&](auto condition) {
    while (!condition()) {
      std::vector<pollfd> fds;
      set.append_poll_fds(fds);
      ::poll(fds.data(), fds.size(), poll_timeout_until(*set.next_deadline()));
      set.serve(fds);
    }
  };

  open("oldest", 1h);
  open("short", 200ms);
  open("newest", 1h);
  EXPECT_EQ(cut, std::vector<std::string>{"oldest"});
  EXPECT_EQ(set.size(), 2U);

  // Longer than one read, in two sends.
  ASSERT_EQ(::send(client["newest"], "hello", 5, 0), 5);
  serve_until([&] { return cut.size() == 2; });
  EXPECT_EQ(cut.back(), "short");
  EXPECT_TRUE(done.empty());
  ASSERT_EQ(::send(client["newest"], " you\n", 5, 0), 5);
  serve_until([&] { return !done.empty(); });
  EXPECT_EQ(done, std::vector<std::string>{"newest:hello you\n"});
  EXPECT_EQ(set.size(), 0U);

  // The set closed our ends: the clients see the end of the stream.
  for (const auto& [name, fd] : client) {
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << name;
    ::close(fd);
  }
}

}  // namespace
}  // namespace parlavo
