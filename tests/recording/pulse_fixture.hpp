#pragma once
// A sound server of the test's own (so that muting its speakers or counting
// its capture streams disturbs no other test) with a pipe microphone that
// delivers silence in real time until the test plays something into it.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"

namespace parlavo::recording::rectest {

inline std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Feeds a pipe source 10 ms of 48 kHz stereo s16 at a time: what was queued
// with play(), else silence.
class FifoMic {
 public:
  explicit FifoMic(std::filesystem::path fifo) : fifo_(std::move(fifo)) {
    thread_ = std::jthread([this](std::stop_token stop) { feed(stop); });
  }

  void play(const std::vector<float>& mono_48k) {
    std::lock_guard lock(mutex_);
    queue_.insert(queue_.end(), mono_48k.begin(), mono_48k.end());
  }
  bool idle() {
    std::lock_guard lock(mutex_);
    return queue_.empty();
  }

 private:
  void feed(std::stop_token stop) {
    std::signal(SIGPIPE, SIG_IGN);
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    std::vector<std::int16_t> pcm(2 * 480);
    auto next = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < 480; ++i) {
          float s = 0.0F;
          if (!queue_.empty()) {
            s = queue_.front();
            queue_.pop_front();
          }
          const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0F, 1.0F) * 32767.0F));
          pcm[2 * i] = pcm[2 * i + 1] = v;
        }
      }
      (void)::write(fd, pcm.data(), pcm.size() * sizeof(std::int16_t));
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
    ::close(fd);
  }

  std::filesystem::path fifo_;
  std::mutex mutex_;
  std::deque<float> queue_;
  std::jthread thread_;
};

class PrivateSoundServer {
 public:
  PrivateSoundServer() {
    std::string pattern = (std::filesystem::temp_directory_path() / "parlavo-rec-pulse-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::create_directories(dir_ / "state");
    const std::string d = dir_.string();
    // Off the session bus and the X display: a second daemon on one bus
    // refuses to start, its D-Bus name being taken by the first, and one that
    // sees the display fails to start while the desktop tests use it.
    run_command("env -u PULSE_SERVER -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY PULSE_RUNTIME_PATH=" + d + "/runtime PULSE_STATE_PATH=" + d +
                "/state pulseaudio --daemonize=yes --exit-idle-time=-1 -n --use-pid-file=yes --system=no "
                "--log-target=newfile:" + d + "/pulseaudio.log "
                "--load='module-native-protocol-unix auth-anonymous=1 socket=" + d + "/native' "
                "--load='module-null-sink sink_name=spk sink_properties=device.description=Speakers'");
    ::setenv("PULSE_SERVER", ("unix:" + d + "/native").c_str(), 1);
    for (int i = 0; i < 100 && run_command("pactl info").find("Server Name") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ok_ = add_microphone("mic", "2- Pipe Mic") && pactl("set-default-source mic").empty() &&
          pactl("set-default-sink spk").empty();
  }
  ~PrivateSoundServer() {
    mics_.clear();
    if (const pid_t pid = server_pid(); pid > 0) {
      ::kill(pid, SIGCONT);
      ::kill(pid, SIGTERM);
      for (int i = 0; i < 100 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool ok() const { return ok_; }
  // Freezes the server (it stops answering) and lets it go on again.
  void freeze(bool frozen) const {
    if (auto pid = server_pid(); pid > 0) ::kill(pid, frozen ? SIGSTOP : SIGCONT);
  }
  std::string pactl(const std::string& args) const { return run_command("pactl " + args); }
  std::filesystem::path fifo(const std::string& source) const { return dir_ / (source + ".fifo"); }
  // The feed of the pipe microphone "mic" ("2- Pipe Mic").
  FifoMic& mic() { return *mics_.at("mic").feed; }

  // A pipe microphone (plugged in again, when it is one that was unplugged),
  // fed with silence from the start.
  bool add_microphone(const std::string& source, const std::string& description) {
    const auto module = load_pipe_source(source, description);
    if (!module) return false;
    mics_[source] = PipeMicrophone{*module, std::make_unique<FifoMic>(fifo(source))};
    return true;
  }
  // Unplugs a pipe microphone: its source goes away, as a USB microphone's does.
  bool unplug(const std::string& source) {
    auto found = mics_.find(source);
    if (found == mics_.end()) return false;
    const bool unloaded = pactl("unload-module " + found->second.module).empty();
    mics_.erase(found);
    return unloaded;
  }

 private:
  pid_t server_pid() const {
    std::ifstream pid_file(dir_ / "runtime" / "pid");
    pid_t pid = 0;
    return pid_file >> pid ? pid : 0;
  }
  // Alive and not merely waiting to be reaped.
  static bool running(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    return status >> pid_field >> name >> state && state != "Z";
  }
  // The index of the loaded module.
  std::optional<std::string> load_pipe_source(const std::string& source, const std::string& description) {
    const auto module = pactl("load-module module-pipe-source source_name=" + source + " file=" + fifo(source).string() +
                              " format=s16le rate=48000 channels=2 \"source_properties='device.description=\\\"" +
                              description + "\\\"'\"");
    if (module.empty() || !std::all_of(module.begin(), module.end(), ::isdigit)) return std::nullopt;
    return module;
  }

  struct PipeMicrophone {
    std::string module;
    std::unique_ptr<FifoMic> feed;
  };

  std::filesystem::path dir_;
  bool ok_ = false;
  std::map<std::string, PipeMicrophone> mics_;
};

// Stops the sound server (it stops answering, as a hung one does) for as long
// as it lives, and lets it go on however the test ends.
class FrozenServer {
 public:
  explicit FrozenServer(const PrivateSoundServer& server) : server_(server) { server_.freeze(true); }
  ~FrozenServer() { server_.freeze(false); }
  FrozenServer(const FrozenServer&) = delete;
  FrozenServer& operator=(const FrozenServer&) = delete;

 private:
  const PrivateSoundServer& server_;
};

// Debian's recording of "go forward ten meters" (16 kHz mono) at 48 kHz.
inline std::vector<float> speech_48k(float gain = 1.0F) {
  std::ifstream in("/usr/share/pocketsphinx/test/data/goforward.raw", std::ios::binary);
  std::vector<float> out;
  std::int16_t s = 0, previous = 0;
  while (in.read(reinterpret_cast<char*>(&s), sizeof s)) {
    for (int k = 1; k <= 3; ++k) out.push_back(gain * (previous + (s - previous) * k / 3.0F) / 32768.0F);
    previous = s;
  }
  return out;
}

}  // namespace parlavo::recording::rectest
