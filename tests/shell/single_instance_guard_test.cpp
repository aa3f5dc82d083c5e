#include "shell/single_instance_guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace parlavo::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects forwarded argument lists across threads.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ArgumentList> lists;

  InstanceHandler handler() {
    return [this](ArgumentList args) {
      std::lock_guard lock(mutex);
      lists.push_back(std::move(args));
      changed.notify_all();
    };
  }
  std::vector<ArgumentList> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 5s, [&] { return lists.size() >= count; });
    return lists;
  }
};

class GuardTest : public ::testing::Test {
 protected:
  GuardTest() : dir_(fs::temp_directory_path() / ("parlavo-guard-" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~GuardTest() override { fs::remove_all(dir_); }

  GuardConfig config() const {
    GuardConfig c;
    c.runtime_dir = dir_;
    c.forward_window = 300ms;
    c.pass_pause = 20ms;
    c.send_timeout = 200ms;
    c.takeover_lock_wait = 500ms;
    return c;
  }

  // A child process that holds the lock, records `recorded` (0: itself) as
  // the holder's pid, and never answers.
  pid_t spawn_silent_holder(pid_t recorded = 0) {
    pid_t child = ::fork();
    if (child == 0) {
      int fd = ::open((dir_ / "com.parlavo.app-preflight.lock").c_str(), O_RDWR | O_CREAT, 0600);
      ::flock(fd, LOCK_EX);
      auto pid = std::to_string(recorded ? recorded : ::getpid());
      [[maybe_unused]] auto n = ::pwrite(fd, pid.data(), pid.size(), 0);
      ::pause();
      ::_exit(0);
    }
    // Wait until the child holds the lock.
    for (int i = 0; i < 500; ++i) {
      int fd = ::open((dir_ / "com.parlavo.app-preflight.lock").c_str(), O_RDWR | O_CREAT, 0600);
      bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
      ::close(fd);
      if (held) break;
      std::this_thread::sleep_for(5ms);
    }
    return child;
  }

  fs::path dir_;
};

TEST_F(GuardTest, SecondStartForwardsAndMessagesWaitForTheHandlerInOrder) {
  std::ostringstream err;
  SingleInstanceGuard first(config(), err);
  ASSERT_EQ(first.enforce("/home/u", {"parlavo"}), SingleInstanceGuard::Outcome::Running);
  EXPECT_EQ(fs::status(first.socket_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  for (const ArgumentList& args : {ArgumentList{"parlavo", "--toggle-transcription"}, ArgumentList{"parlavo", "a|b"}}) {
    std::ostringstream second_err;
    SingleInstanceGuard second(config(), second_err);
    EXPECT_EQ(second.enforce("/tmp/x|--quit", args), SingleInstanceGuard::Outcome::Forwarded);
  }
  Inbox inbox;
  ASSERT_TRUE(first.install_handler(inbox.handler()));
  EXPECT_FALSE(first.install_handler(inbox.handler()));

  std::ostringstream third_err;
  SingleInstanceGuard third(config(), third_err);
  EXPECT_EQ(third.enforce(std::nullopt, {"parlavo"}), SingleInstanceGuard::Outcome::Forwarded);

  auto lists = inbox.wait_for(3);
  ASSERT_EQ(lists.size(), 3U);
  EXPECT_EQ(lists[0], (ArgumentList{"parlavo", "--toggle-transcription"}));
  EXPECT_EQ(lists[1], (ArgumentList{"parlavo", "a|b"}));
  EXPECT_EQ(lists[2], (ArgumentList{"parlavo"}));
  EXPECT_FALSE(first.taken_over());
}

TEST(ForwardPayload, RoundTripsAndRejectsForeignOrDamagedMessages) {
  auto payload = build_forward_payload("/dir|x", {"parlavo", "", "a\xff"});
  EXPECT_EQ(decode_forward_payload(payload), (ArgumentList{"parlavo", "", "a\xEF\xBF\xBD"}));
  EXPECT_EQ(decode_forward_payload(build_forward_payload(std::nullopt, {})), ArgumentList{});

  auto foreign = payload;
  foreign[0] = static_cast<char>(1541 & 0xFF);
  EXPECT_EQ(decode_forward_payload(foreign), std::nullopt);
  EXPECT_EQ(decode_forward_payload(payload.substr(0, payload.size() - 1)), std::nullopt);
  EXPECT_EQ(decode_forward_payload(payload + "x"), std::nullopt);
}

TEST_F(GuardTest, AnotherUserCannotTalkToTheSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::ostringstream err;
  SingleInstanceGuard guard(config(), err);
  ASSERT_EQ(guard.enforce("/", {"parlavo"}), SingleInstanceGuard::Outcome::Running);
  Inbox inbox;
  guard.install_handler(inbox.handler());

  auto try_as_nobody = [&](bool open_the_mode) {
    if (open_the_mode) ::chmod(guard.socket_path().c_str(), 0666);
    pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, guard.socket_path().c_str(), sizeof(address.sun_path) - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
      auto payload = build_forward_payload("/", {"parlavo", "--quit"});
      [[maybe_unused]] auto n = ::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL);
      char ack = 0;
      ::_exit(::recv(fd, &ack, 1, 0) == 1 ? 0 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(try_as_nobody(false), 1);  // the mode keeps it out
  EXPECT_EQ(try_as_nobody(true), 2);   // and the peer check would too
  EXPECT_TRUE(inbox.lists.empty());
}

TEST_F(GuardTest, TakeOverEndsTheSilentLockHolder) {
  pid_t holder = spawn_silent_holder();
  std::ostringstream err;
  SingleInstanceGuard guard(config(), err);
  EXPECT_EQ(guard.enforce("/", {"parlavo"}), SingleInstanceGuard::Outcome::Running);
  EXPECT_TRUE(guard.taken_over());
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(err.str(),
            "Another Parlavo process holds the single-instance lock but does not answer; taking over as the running "
            "instance.\nEnded the unresponsive Parlavo process " +
                std::to_string(holder) + ".\n");

  // The new holder answers later starts.
  std::ostringstream later_err;
  SingleInstanceGuard later(config(), later_err);
  EXPECT_EQ(later.enforce("/", {"parlavo"}), SingleInstanceGuard::Outcome::Forwarded);
}

TEST_F(GuardTest, TakeOverNeverEndsAPidThatDoesNotHoldTheLock) {
  pid_t bystander = ::fork();
  if (bystander == 0) {
    ::pause();
    ::_exit(0);
  }
  pid_t holder = spawn_silent_holder(bystander);
  std::ostringstream err;
  SingleInstanceGuard guard(config(), err);
  EXPECT_EQ(guard.enforce("/", {"parlavo"}), SingleInstanceGuard::Outcome::Running);
  EXPECT_NE(err.str().find("Could not open the unresponsive Parlavo process " + std::to_string(bystander) + " to end it."),
            std::string::npos)
      << err.str();
  EXPECT_EQ(::kill(bystander, 0), 0) << "the bystander must still be alive";
  for (pid_t pid : {bystander, holder}) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace
}  // namespace parlavo::shell
