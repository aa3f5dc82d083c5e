/*
 * Takes SingleInstanceGuard through its outcomes: a first start becomes the running instance, a
 * later one forwards its argument list to it, and one that meets a lock holder which never answers
 * takes over. The guards in a test meet through a runtime directory, which holds a lock file with
 * the holder's pid and a Unix socket. Some live in the test process, others in forked children
 * that can be stopped or killed. A forward is one encoded message, and a single byte sent back
 * confirms it.
 */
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

#include <poll.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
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
  // Returns a copy of all lists received so far, after 5 s even if there are fewer than count, so
  // callers check the size themselves. The predicate is tested before the first sleep, so lists
  // that came earlier count too.
  std::vector<ArgumentList> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 5s, [&] { return lists.size() >= count; });
    return lists;
  }
};

// Opens a blocking client connection; the caller closes the descriptor.
int connect_to(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The struct is zeroed and the copy stops one byte short, so the path stays terminated; a longer
  // one would be cut, not overrun the field.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  timeval limit{.tv_sec = 10, .tv_usec = 0};  // a broken receiver fails the test rather than hang it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Reads exactly `size` bytes; what arrived when the peer stops short.
std::string read_bytes(int fd, std::size_t size) {
  std::string got(size, '\0');
  std::size_t at = 0;
  // A stream socket may deliver a message in pieces. Zero means the peer closed, a negative value
  // an error or an expired receive timeout; both end the loop.
  while (at < size) {
    ssize_t n = ::recv(fd, got.data() + at, size - at, 0);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  got.resize(at);
  return got;
}

// A running instance in a process of its own, with the real receiver and
// the guard's usual limits: each argument list it is handed comes out of
// `next_line` with its entries joined by spaces.
class RunningInstance {
 public:
  explicit RunningInstance(const fs::path& runtime_dir) {
    // lines carries text from the child to the test. Nothing is ever written to control: the
    // parent holds its write end, so when the test process dies, even by a crash, the child's read
    // returns 0 and the child exits.
    int lines[2], control[2];
    if (::pipe2(lines, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(lines[0]);
      ::close(control[1]);
      std::ostringstream err;
      GuardConfig config;
      config.runtime_dir = runtime_dir;
      SingleInstanceGuard guard(config, err);
      // If the child exits here, its end of the pipe closes, the parent reads an empty line
      // instead of "ready", and the constructor's expectation fails.
      if (guard.enforce("/", {"parlavo"}) != SingleInstanceGuard::Outcome::Running) ::_exit(3);
      const int out = lines[1];
      guard.install_handler([out](ArgumentList args) {
        std::string line;
        for (const auto& arg : args) line += (line.empty() ? "" : " ") + arg;
        line += '\n';
        // The line goes out in a single write, which a pipe keeps whole up to PIPE_BUF bytes.
        [[maybe_unused]] auto n = ::write(out, line.data(), line.size());
      });
      // Sent after the handler is installed, so once the constructor has read it, a forward can be
      // acted on at once.
      [[maybe_unused]] auto n = ::write(out, "ready\n", 6);
      char byte = 0;
      while (::read(control[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(lines[1]);
    ::close(control[0]);
    lines_ = lines[0];
    control_ = control[1];
    EXPECT_EQ(next_line(), "ready");
  }
  ~RunningInstance() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(lines_);
    ::close(control_);
  }
  // A copy would close the same descriptors and signal the same child a second time.
  RunningInstance(const RunningInstance&) = delete;
  RunningInstance& operator=(const RunningInstance&) = delete;

  pid_t pid() const { return pid_; }
  // The next list it acted on; "" when none comes within 10 s.
  std::string next_line() {
    std::string line;
    char byte = 0;
    // The 10 s apply to each byte, not to the line as a whole. A closed pipe ends the loop as
    // well, and what had arrived by then is returned.
    pollfd ready{lines_, POLLIN, 0};
    while (::poll(&ready, 1, 10'000) == 1 && ::read(lines_, &byte, 1) == 1 && byte != '\n') line += byte;
    return line;
  }
  bool alive() { return !reaped_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Blocks until the child has ended and returns the raw wait status, to be read with WIFSIGNALED
  // and WTERMSIG.
  int wait_for_end() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int lines_ = -1;
  int control_ = -1;
  // Set once wait_for_end has collected the child. From then on the system may give the pid to
  // another process, so the destructor must not signal it.
  bool reaped_ = false;
};

class GuardTest : public ::testing::Test {
 protected:
  GuardTest() : dir_(fs::temp_directory_path() / ("parlavo-guard-" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~GuardTest() override { fs::remove_all(dir_); }

  // Scaled-down waits, so that a start facing a silent holder gives up forwarding after about 300
  // ms. Tests about the real timing fill in a default GuardConfig instead.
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
      // The recorded pid and the lock are independent: with a non-zero argument the file names one
      // process while another holds the lock.
      auto pid = std::to_string(recorded ? recorded : ::getpid());
      [[maybe_unused]] auto n = ::pwrite(fd, pid.data(), pid.size(), 0);
      ::pause();
      ::_exit(0);
    }
    // Wait until the child holds the lock.
    for (int i = 0; i < 500; ++i) {
      // Each probe opens the file anew, because flock ties a lock to the open file description. A
      // probe that gets the lock gives it back on close, and the child, waiting in a blocking
      // flock, can then take it. After 500 tries 5 ms apart, about 2.5 s, the loop gives up.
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
  // Read and write for the owner alone, which on Linux keeps other users from connecting.
  EXPECT_EQ(fs::status(first.socket_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // No handler is installed yet, so both forwards must be confirmed now and kept for later. The
  // '|' in the directory and in an argument must not be taken for a separator.
  for (const ArgumentList& args : {ArgumentList{"parlavo", "--toggle-transcription"}, ArgumentList{"parlavo", "a|b"}}) {
    std::ostringstream second_err;
    SingleInstanceGuard second(config(), second_err);
    EXPECT_EQ(second.enforce("/tmp/x|--quit", args), SingleInstanceGuard::Outcome::Forwarded);
  }
  Inbox inbox;
  ASSERT_TRUE(first.install_handler(inbox.handler()));
  // A handler can be installed once; a second call is refused.
  EXPECT_FALSE(first.install_handler(inbox.handler()));

  std::ostringstream third_err;
  SingleInstanceGuard third(config(), third_err);
  EXPECT_EQ(third.enforce(std::nullopt, {"parlavo"}), SingleInstanceGuard::Outcome::Forwarded);

  // Sent in three starts, so exactly three lists are due: the two kept ones first, then the one
  // forwarded after the handler was in place.
  auto lists = inbox.wait_for(3);
  ASSERT_EQ(lists.size(), 3U);
  EXPECT_EQ(lists[0], (ArgumentList{"parlavo", "--toggle-transcription"}));
  EXPECT_EQ(lists[1], (ArgumentList{"parlavo", "a|b"}));
  EXPECT_EQ(lists[2], (ArgumentList{"parlavo"}));
  EXPECT_FALSE(first.taken_over());
}

TEST_F(GuardTest, SilentAndDrippingClientsHoldUpNoLaterStart) {
  RunningInstance instance(dir_);
  const fs::path socket = dir_ / "com.parlavo.app-sic.sock";
  std::vector<int> silent;
  // These clients connect and send nothing. A receiver that served one client at a time would be
  // stuck on the first of them.
  for (int i = 0; i < 64; ++i) silent.push_back(connect_to(socket));
  // A valid message at one byte every half second: cut at its deadline,
  // never answered or acted on.
  const int drip = connect_to(socket);
  // recv cannot return -2, so the start value is never mistaken for a result.
  ssize_t drip_end = -2;
  std::jthread dripper([&] {
    for (char byte : build_forward_payload("/", {"parlavo", "--drip"}, new_forward_id())) {
      if (::send(drip, &byte, 1, MSG_NOSIGNAL) != 1) break;
      // The poll is also the half-second pause between bytes: 0 means nothing came back and the
      // next byte may go, anything else that the peer answered or closed.
      pollfd answered{drip, POLLIN, 0};
      if (::poll(&answered, 1, 500) != 0) break;
    }
    char ack = 0;
    // 0 is a close without data. An answer would give 1, and an error or the 10 s receive timeout
    // -1.
    drip_end = ::recv(drip, &ack, 1, 0);
  });

  std::ostringstream err;
  GuardConfig usual;
  usual.runtime_dir = dir_;
  SingleInstanceGuard second(usual, err);
  EXPECT_EQ(second.enforce("/", {"parlavo", "--toggle-transcription"}), SingleInstanceGuard::Outcome::Forwarded);
  // The takeover notice goes to this stream, so an empty text confirms that the forward went
  // through plainly.
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(instance.next_line(), "parlavo --toggle-transcription");
  // The thread writes drip_end without a lock, so it has to be joined before the value is read.
  dripper.join();
  EXPECT_EQ(drip_end, 0) << "the drip must be closed without an answer";
  EXPECT_TRUE(instance.alive());

  // Still answering, and the drip's list never reached the handler.
  SingleInstanceGuard third(usual, err);
  EXPECT_EQ(third.enforce("/", {"parlavo", "--cancel"}), SingleInstanceGuard::Outcome::Forwarded);
  // Lines arrive in the order the lists were handled, so a drip that had been acted on would show
  // up here in place of this one.
  EXPECT_EQ(instance.next_line(), "parlavo --cancel");
  for (int fd : silent) ::close(fd);
  ::close(drip);
}

TEST_F(GuardTest, AStoppedInstanceIsStillTakenOver) {
  RunningInstance instance(dir_);
  ::kill(instance.pid(), SIGSTOP);
  int status = 0;
  // WUNTRACED makes waitpid return for a stopped child, so the stop has taken effect before the
  // second start begins. The kernel still accepts connections for the stopped process and it keeps
  // its lock; what is missing is the answer.
  ASSERT_EQ(::waitpid(instance.pid(), &status, WUNTRACED), instance.pid());
  ASSERT_TRUE(WIFSTOPPED(status));

  std::ostringstream err;
  GuardConfig usual;
  usual.runtime_dir = dir_;
  SingleInstanceGuard second(usual, err);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(second.enforce("/", {"parlavo"}), SingleInstanceGuard::Outcome::Running);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(second.taken_over());
  status = instance.wait_for_end();
  // SIGKILL ends even a stopped process, whereas a signal such as SIGTERM would stay pending until
  // it was continued.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_NE(err.str().find("Ended the unresponsive Parlavo process " + std::to_string(instance.pid()) + "."),
            std::string::npos)
      << err.str();
  // Its forward window first; the pass under way then ends.
  EXPECT_GE(took, 2500ms);
  EXPECT_LT(took, 10s);
}

TEST_F(GuardTest, AForwardRepeatedAfterALateAnswerIsActedOnOnce) {
  std::ostringstream err;
  SingleInstanceGuard first(config(), err);
  ASSERT_EQ(first.enforce("/", {"parlavo"}), SingleInstanceGuard::Outcome::Running);
  Inbox inbox;
  first.install_handler(inbox.handler());

  // Built once and sent twice, so both copies carry the same id. That id marks the second copy as
  // a repeat; the arguments cannot, since the later start uses the same ones.
  const auto payload = build_forward_payload("/", {"parlavo", "--toggle-transcription"}, new_forward_id());
  const int gave_up = connect_to(first.socket_path());  // left before the answer came
  ::send(gave_up, payload.data(), payload.size(), MSG_NOSIGNAL);
  ::close(gave_up);
  const int repeat = connect_to(first.socket_path());
  ::send(repeat, payload.data(), payload.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_bytes(repeat, 1), "\x01") << "a repeat is answered";
  ::close(repeat);

  // Another start with the same options is a new toggle.
  SingleInstanceGuard other(config(), err);
  EXPECT_EQ(other.enforce("/", {"parlavo", "--toggle-transcription"}), SingleInstanceGuard::Outcome::Forwarded);
  // Three messages, two entries: one for the payload sent twice and one for the start with its own
  // id. Nothing is waited for here, so the check relies on a list being handed over before its
  // forward is answered.
  std::lock_guard lock(inbox.mutex);
  EXPECT_EQ(inbox.lists, (std::vector<ArgumentList>(2, {"parlavo", "--toggle-transcription"})));
}

TEST_F(GuardTest, AnAttemptWhoseAnswerTimedOutIsRepeatedWithTheSameForward) {
  // The holder takes the lock but opens no socket, so the socket path is free for the test to
  // bind.
  pid_t holder = spawn_silent_holder();
  // This test answers in the holder's place: not at all the first time.
  const fs::path socket = dir_ / "com.parlavo.app-sic.sock";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  const ArgumentList args{"parlavo", "--toggle-transcription"};
  // Measured with a default id, as the test counts on the length not depending on the id's value.
  const std::size_t size = build_forward_payload("/", args, ForwardId{}).size();
  auto config_with_room = config();
  // The first attempt has to time out and a second must still fit into the window; the fixture's
  // 300 ms would leave little room for both.
  config_with_room.forward_window = 10s;
  std::ostringstream err;
  // enforce blocks until it is answered, so it runs on another thread while this one plays the
  // receiver.
  auto second = std::async(std::launch::async, [&] {
    SingleInstanceGuard guard(config_with_room, err);
    return guard.enforce("/", args);
  });
  const int unanswered = ::accept(listener, nullptr, nullptr);
  // The message is read in full and the connection left open, so the sender runs into its timeout
  // rather than a closed socket.
  const std::string first_copy = read_bytes(unanswered, size);
  const int answered = ::accept(listener, nullptr, nullptr);
  const std::string second_copy = read_bytes(answered, size);
  ::send(answered, "\x01", 1, MSG_NOSIGNAL);
  EXPECT_EQ(second.get(), SingleInstanceGuard::Outcome::Forwarded);
  ASSERT_EQ(first_copy.size(), size);
  // Equal bytes include equal ids, which is what lets a receiver act on a repeated forward once.
  EXPECT_EQ(first_copy, second_copy);
  for (int fd : {unanswered, answered, listener}) ::close(fd);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

TEST(ForwardPayload, RoundTripsAndRejectsForeignOrDamagedMessages) {
  const ForwardId id = new_forward_id();
  EXPECT_NE(id, new_forward_id());
  auto payload = build_forward_payload("/dir|x", {"parlavo", "", "a\xff"}, id);
  auto decoded = decode_forward_payload(payload);
  ASSERT_TRUE(decoded);
  // The byte 0xFF is not valid UTF-8 and comes back as U+FFFD, encoded EF BF BD. The empty
  // argument keeps its place in the list.
  EXPECT_EQ(decoded->args, (ArgumentList{"parlavo", "", "a\xEF\xBF\xBD"}));
  EXPECT_EQ(decoded->id, id);
  // A missing directory and an empty list are valid input, not a decoding failure.
  EXPECT_EQ(decode_forward_payload(build_forward_payload(std::nullopt, {}, id))->args, ArgumentList{});

  auto foreign = payload;
  // 1541 is 0x605, so the first byte becomes 0x05. That alone must get the message refused, though
  // the rest is intact.
  foreign[0] = static_cast<char>(1541 & 0xFF);
  EXPECT_FALSE(decode_forward_payload(foreign));
  // One byte too few and one too many are both refused: the length has to match exactly.
  EXPECT_FALSE(decode_forward_payload(payload.substr(0, payload.size() - 1)));
  EXPECT_FALSE(decode_forward_payload(payload + "x"));
}

TEST_F(GuardTest, AnotherUserCannotTalkToTheSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::ostringstream err;
  SingleInstanceGuard guard(config(), err);
  ASSERT_EQ(guard.enforce("/", {"parlavo"}), SingleInstanceGuard::Outcome::Running);
  Inbox inbox;
  guard.install_handler(inbox.handler());

  // Plays a client under another user id and returns the child's exit code: 0 for an answered
  // message, 1 for a failed connect, 2 for a connection without an answer, 3 if the user could not
  // be changed.
  auto try_as_nobody = [&](bool open_the_mode) {
    if (open_the_mode) ::chmod(guard.socket_path().c_str(), 0666);
    pid_t child = ::fork();
    if (child == 0) {
      // The group goes first, because after setuid the process no longer has the privilege to
      // change it.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, guard.socket_path().c_str(), sizeof(address.sun_path) - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
      auto payload = build_forward_payload("/", {"parlavo", "--quit"}, new_forward_id());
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
  // The holder is a child of this test, so its exit status is kept until this wait and shows which
  // signal ended it.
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
  // The start still becomes the running instance, although the process named in the lock file was
  // not ended.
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
