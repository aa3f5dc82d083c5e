/*
 * Checks that a thread carries two names, a shortened one for the operating system and the full
 * one for logs, and that destroying a thread object stops and joins its body.
 */
#include "runtime/named_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>

namespace parlavo {
namespace {

TEST(OsThreadName, KeepsShortNamesAndCutsLongOnesAtACharacterBoundary) {
  struct Case {
    std::string full;
    std::string os;
  };
  // Linux keeps 15 bytes of a thread name plus the terminating null, so startup-watchdog, with 16,
  // loses its last letter.
  const Case cases[] = {
      {"coordinator", "coordinator"},
      {"startup-watchdog", "startup-watchdo"},
      {"parlavo-paste-restore", "parlavo-paste-r"},
      // "ü" is two bytes at offsets 14-15: the cut must not split it.
      {"abcdefghijklmnüx", "abcdefghijklmn"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_thread_name(c.full), c.os) << c.full;
}

TEST(NamedThread, SetsOsNameAndKeepsFullNameForLogs) {
  std::promise<std::pair<std::string, std::string>> names;
  NamedThread thread("parlavo-paste-restore", [&](std::stop_token) {
    char os_name[32] = {};
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    names.set_value({os_name, current_thread_name()});
  });
  auto [os_name, full_name] = names.get_future().get();
  EXPECT_EQ(os_name, "parlavo-paste-r");
  EXPECT_EQ(full_name, "parlavo-paste-restore");
}

TEST(NamedThread, StopRequestReachesTheBodyAndDestructorJoins) {
  std::atomic<bool> stopped{false};
  {
    // The body ends only on a stop request, so leaving this scope must both request the stop and
    // wait; without the join, stopped could still be false below.
    NamedThread thread("device-watch", [&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::yield();
      stopped = true;
    });
  }
  EXPECT_TRUE(stopped.load());
}

}  // namespace
}  // namespace parlavo
