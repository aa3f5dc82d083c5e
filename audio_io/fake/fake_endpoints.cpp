/*
 * Keeps a scripted mixer in memory and answers the EndpointControl calls from it. Tests set up
 * endpoints, levels, sessions and failures through the scripting methods, then read back what the
 * code under test wrote. One mutex guards all of this state, and the private find() takes no lock,
 * so its callers must already hold it.
 */
#include "audio_io/fake/fake_endpoints.hpp"

#include <unistd.h>

#include <algorithm>
#include <functional>

namespace parlavo::audio_io::fake {

void FakeEndpointControl::add_capture(std::string name, Capture capture) {
  std::lock_guard lock(mutex_);
  captures_.emplace_back(std::move(name), std::move(capture));
}

void FakeEndpointControl::set_level(const std::string& name, float level) {
  // The lock is taken inside change_capture(); taking it here too would lock a non-recursive mutex
  // twice. The level is stored unclamped: after 150, level() gives 150 but read_input_level()
  // gives 100.
  change_capture(name, [level](Capture& c) { c.level = level; });
}

void FakeEndpointControl::change_capture(const std::string& name, const std::function<void(Capture&)>& change) {
  std::lock_guard lock(mutex_);
  // The change runs under the lock, so it must not call back into this object. An unknown name is
  // ignored.
  if (auto* capture = find(name)) change(*capture);
}

void FakeEndpointControl::remove_capture(const std::string& name) {
  std::lock_guard lock(mutex_);
  // Removes every endpoint of that name, not just the first one that find() would return.
  std::erase_if(captures_, [&](const auto& entry) { return entry.first == name; });
}

void FakeEndpointControl::set_output_mute(std::optional<bool> muted) {
  std::lock_guard lock(mutex_);
  mute_ = muted;
}

void FakeEndpointControl::fail_mute_writes(bool fail) {
  std::lock_guard lock(mutex_);
  fail_mute_writes_ = fail;
}

std::optional<float> FakeEndpointControl::level(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto* capture = find(name);
  if (!capture) return std::nullopt;
  return capture->level;
}

std::optional<bool> FakeEndpointControl::output_mute() const {
  std::lock_guard lock(mutex_);
  return mute_;
}

std::vector<bool> FakeEndpointControl::mute_writes() const {
  std::lock_guard lock(mutex_);
  return mute_writes_;
}

int FakeEndpointControl::level_writes() const {
  std::lock_guard lock(mutex_);
  return level_writes_;
}

long FakeEndpointControl::own_pid() { return static_cast<long>(::getpid()); }

std::optional<bool> FakeEndpointControl::default_output_mute() {
  std::lock_guard lock(mutex_);
  return mute_;
}

bool FakeEndpointControl::set_default_output_mute(bool mute) {
  std::lock_guard lock(mutex_);
  // Recorded before the failure switch is checked, so refused attempts also show up in
  // mute_writes().
  mute_writes_.push_back(mute);
  if (fail_mute_writes_) return false;
  mute_ = mute;
  return true;
}

std::optional<float> FakeEndpointControl::read_input_level(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto* capture = find(name);
  if (!capture || !capture->has_volume) return std::nullopt;
  return std::clamp(capture->level, 0.0F, 100.0F);
}

std::expected<float, LevelWriteError> FakeEndpointControl::write_input_level(const std::string& name, float percent) {
  std::lock_guard lock(mutex_);
  auto* capture = find(name);
  if (!capture || !capture->has_volume) return std::unexpected(LevelWriteError{LevelWriteError::Kind::NoVolumeControl, {}});
  if (capture->fail_set)
    return std::unexpected(LevelWriteError{LevelWriteError::Kind::SetFailed, "the fake mixer refused the level"});
  // Refused writes return before this and aren't counted; a write whose read-back fails is counted
  // and has already changed the level.
  ++level_writes_;
  capture->level = std::clamp(percent, 0.0F, 100.0F);
  // The scripted value replaces the stored level too: writing 50 with a read_back of 48 stores and
  // returns 48.
  if (capture->read_back) capture->level = *capture->read_back;
  if (capture->fail_read_back)
    return std::unexpected(LevelWriteError{LevelWriteError::Kind::ReadBackFailed, "the fake mixer cannot be read"});
  return capture->level;
}

CaptureSessions FakeEndpointControl::capture_sessions(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto* capture = find(name);
  if (!capture) return CaptureSessions::NoEndpoint;
  // A forced answer applies only to an endpoint that exists; an unknown name has already given
  // NoEndpoint.
  if (capture->session_answer) return *capture->session_answer;
  const bool other = std::ranges::any_of(capture->sessions, [](const Session& s) {
    // Inactive sessions, process id 0 and this process don't count as another program.
    return s.active && s.pid != 0 && s.pid != own_pid();
  });
  return other ? CaptureSessions::OtherProgram : CaptureSessions::NobodyElse;
}

// The pointer leads into the vector, so it is good only while the lock is held: adding or removing
// an endpoint may move the entries.
FakeEndpointControl::Capture* FakeEndpointControl::find(const std::string& name) {
  for (auto& [n, capture] : captures_)
    if (n == name) return &capture;
  return nullptr;
}

const FakeEndpointControl::Capture* FakeEndpointControl::find(const std::string& name) const {
  for (const auto& [n, capture] : captures_)
    if (n == name) return &capture;
  return nullptr;
}

}  // namespace parlavo::audio_io::fake
