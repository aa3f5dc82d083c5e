#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio_io/endpoint_control.hpp"

namespace parlavo::audio_io::fake {

// An in-memory mixer for tests: a default output with a mute, and capture
// endpoints with a level, their capture sessions and failure switches.
class FakeEndpointControl final : public EndpointControl {
 public:
  struct Session {
    long pid = 0;
    bool active = true;
  };
  struct Capture {
    float level = 100.0F;
    bool has_volume = true;   // false: no volume interface
    bool fail_set = false;    // the level cannot be set
    bool fail_read_back = false;
    std::optional<float> read_back;  // what the mixer reads back after a write (default: what was set)
    std::vector<Session> sessions;
    std::optional<CaptureSessions> session_answer;  // forces the answer of capture_sessions
  };

  // Scripting; the first endpoint of a name is the one used.
  void add_capture(std::string name, Capture capture);
  void set_level(const std::string& name, float level);
  void change_capture(const std::string& name, const std::function<void(Capture&)>& change);
  void remove_capture(const std::string& name);
  // None: the mute cannot be read.
  void set_output_mute(std::optional<bool> muted);
  void fail_mute_writes(bool fail);

  std::optional<float> level(const std::string& name) const;
  std::optional<bool> output_mute() const;
  // Every mute written, in order.
  std::vector<bool> mute_writes() const;
  int level_writes() const;
  // The process id of this program, as the fake's sessions see it.
  static long own_pid();

  std::optional<bool> default_output_mute() override;
  bool set_default_output_mute(bool mute) override;
  std::optional<float> read_input_level(const std::string& name) override;
  std::expected<float, LevelWriteError> write_input_level(const std::string& name, float percent) override;
  CaptureSessions capture_sessions(const std::string& name) override;

 private:
  Capture* find(const std::string& name);
  const Capture* find(const std::string& name) const;

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Capture>> captures_;
  std::optional<bool> mute_ = false;
  bool fail_mute_writes_ = false;
  std::vector<bool> mute_writes_;
  int level_writes_ = 0;
};

}  // namespace parlavo::audio_io::fake
