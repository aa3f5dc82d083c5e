/*
 * Watches a microphone's mixer level and reacts when it falls. One look by watch_input_level reads
 * the level, compares it with the one stored in the settings, lets heal write the old level back
 * where that is allowed, otherwise lets warn choose a card, and last has remember store a healthy
 * level for the next look. The devices left alone are held in memory under their own mutex:
 * revert_healing adds to them, and later looks then neither heal such a device nor show its drift
 * card.
 */
#include "managers/audio/input_level.hpp"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "audio_toolkit/audio/duration_text.hpp"
#include "managers/audio/logs.hpp"
#include "settings/reply_writer.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::recording {
namespace {

using audio_toolkit::compact_duration;
using Kind = audio_io::LevelWriteError::Kind;

// Fills what all cards share; action and undo keep their defaults, and callers that need them set
// them afterwards.
Notice card(NoticeLevel level, std::string body_key, std::string title_key,
            std::vector<std::pair<std::string, std::string>> values) {
  Notice notice;
  notice.level = level;
  notice.title_key = std::move(title_key);
  notice.body_key = std::move(body_key);
  notice.values = std::move(values);
  return notice;
}

// The busy, drift and low warnings share one title and the action that leads to the microphone
// check.
Notice warning_card(std::string body_key, std::vector<std::pair<std::string, std::string>> values) {
  auto notice = card(NoticeLevel::Warning, std::move(body_key), "notice.micLevelDriftTitle", std::move(values));
  notice.action = kCheckMicrophoneAction;
  return notice;
}

}  // namespace

// For display only: decisions compare the unrounded level, so 59.6 is shown as 60 but still counts
// as below DRIFT_WARNING_PERCENT.
std::string whole_percent(float percent) {
  // nearbyint rounds in the current mode: to nearest, ties to even.
  return fmt::format("{:.0f}", std::nearbyint(static_cast<double>(percent)));
}

std::string MicrophoneInputLevel::to_json() const {
  std::string out;
  settings::ObjectWriter object(out);
  settings::append_optional_string(object.member("device"), device);
  // An unreadable level is written as null, so the key is present either way.
  if (percent)
    settings::append_f32(object.member("percent"), *percent);
  else
    object.member("percent") += "null";
  settings::append_f32(object.member("low_threshold_percent"), low_threshold_percent);
  object.end();
  return out;
}

InputLevelCare::InputLevelCare(std::shared_ptr<audio_io::EndpointControl> endpoints,
                               std::shared_ptr<settings::SettingsStore> settings, NoticeSink raise_notice)
    : endpoints_(std::move(endpoints)), settings_(std::move(settings)), raise_notice_(std::move(raise_notice)) {}

std::optional<float> InputLevelCare::read_input_level(const std::string& name) const {
  return endpoints_->read_input_level(name);
}

// Turns each kind of write failure into its own text. The level returned on success can differ
// from the one asked for, so callers go on with the returned value.
Result<float> InputLevelCare::write_input_level(const std::string& name, float percent) const {
  auto written = endpoints_->write_input_level(name, percent);
  if (written) return *written;
  switch (written.error().kind) {
    case Kind::NoVolumeControl: return fail(fmt::format("No volume control for input device '{}'", name));
    case Kind::SetFailed: return fail(fmt::format("Failed to set input level of '{}': {}", name, written.error().detail));
    case Kind::ReadBackFailed:
      return fail(fmt::format("Failed to re-read input level of '{}': {}", name, written.error().detail));
  }
  // Reached only if the kind is none of the enumerators above; the function still has to return an
  // error then.
  return fail(fmt::format("No volume control for input device '{}'", name));
}

bool InputLevelCare::is_left_alone(const std::string& name) const {
  std::lock_guard lock(left_alone_mutex_);
  return left_alone_.contains(name);
}

Status InputLevelCare::revert_healing(const std::string& device, float percent) {
  {
    // The device is marked before the level is lowered. In the other order a look in between could
    // find the low level and heal it again. The mark stays even if the write fails, and the lock
    // is released before the device is touched.
    std::lock_guard lock(left_alone_mutex_);
    left_alone_.insert(device);
  }
  logs::commands()->info(
      "Level healing taken back for '{}': putting it back to {}% and leaving it alone until the next start", device,
      whole_percent(percent));
  auto written = write_input_level(device, percent);
  if (!written) return std::unexpected(written.error());
  return {};
}

void InputLevelCare::raise(Notice notice) const {
  // Without a sink the card is dropped; the log lines are written all the same.
  if (raise_notice_) raise_notice_(std::move(notice));
}

// Nothing is compared, warned about or stored when the level cannot be read, so the remembered
// level survives a device without a readable level.
void InputLevelCare::watch_input_level(const std::string& name) {
  const auto start = std::chrono::steady_clock::now();
  const auto now = read_input_level(name);
  if (!now) {
    logs::manager()->debug("input level: unavailable for '{}' (checked in {})", name,
                           compact_duration(std::chrono::steady_clock::now() - start));
    return;
  }
  const auto settings = settings_->get_settings();
  std::optional<float> remembered;
  if (auto it = settings.last_known_input_levels.find(name); it != settings.last_known_input_levels.end())
    remembered = it->second;
  logs::manager()->debug("input level: '{}' at {}% (previous {}, checked in {})", name, whole_percent(*now),
                         remembered ? whole_percent(*remembered) + "%" : std::string("none"),
                         compact_duration(std::chrono::steady_clock::now() - start));

  // The level to remember at the end: the reading, unless a healing replaces it.
  float level = *now;
  // Healing needs a healthy remembered level, a reading below 60 and a drop of more than 20
  // points. From 80 to 50 heals; from 65 to 50 does not, as the drop is only 15; from 95 to 70
  // does not, as 70 is still healthy.
  const bool heal_wanted = remembered && !is_left_alone(name) && *remembered >= DRIFT_WARNING_PERCENT &&
                           *now < DRIFT_WARNING_PERCENT && *remembered - *now > DRIFT_DROP_POINTS;
  bool warned = false;
  if (heal_wanted) {
    auto outcome = heal(name, *now, *remembered);
    if (outcome) {
      level = *outcome;
      warned = true;  // healed or busy: no warning card follows
    }
  }
  // Also reached after a failed healing. The conditions for healing are those of a drift, so the
  // user then gets the drift card.
  if (!warned) warn(name, *now, remembered);
  remember(name, level, remembered);
}

// Asks who is capturing before touching the mixer, since a new level would also change what
// another program records. If that question cannot be answered, the device is treated as busy.
std::optional<float> InputLevelCare::heal(const std::string& name, float now, float remembered) {
  const auto sessions = endpoints_->capture_sessions(name);
  bool busy = sessions == audio_io::CaptureSessions::OtherProgram;
  if (sessions == audio_io::CaptureSessions::CannotAsk) {
    logs::manager()->warn("Could not ask '{}' who is capturing from it; leaving its level alone", name);
    busy = true;
  } else if (sessions == audio_io::CaptureSessions::CannotEnumerate) {
    logs::manager()->warn("Could not enumerate the capture sessions of '{}'; leaving its level alone", name);
    busy = true;
  }
  if (busy) {
    logs::manager()->info(
        "Input level of '{}' dropped from {}% to {}%, but another program is capturing from it; leaving the mixer alone",
        name, whole_percent(remembered), whole_percent(now));
    raise(warning_card("notice.micLevelDriftBusy",
                       {{"device", name}, {"current", whole_percent(now)}, {"previous", whole_percent(remembered)}}));
    // Returning the unchanged level tells the caller that a card has been raised. It is below
    // DRIFT_WARNING_PERCENT, so remember does not store it and a later look can still heal.
    return now;
  }
  // The caller's comparisons already keep out zero and NaN, but infinity passes them; it is not a
  // normal number, so the healing then goes to 90.
  const float target = std::isnormal(remembered) && remembered > 0.0F ? remembered : FALLBACK_HEAL_PERCENT;
  auto restored = write_input_level(name, target);
  if (!restored) {
    logs::manager()->warn("Could not put the input level of '{}' back to {}%: {}", name, whole_percent(remembered),
                          restored.error().message);
    return std::nullopt;
  }
  logs::manager()->info("Input level of '{}' had dropped to {}%; put it back to {}%", name, whole_percent(now),
                        whole_percent(*restored));
  auto healed = card(NoticeLevel::Info, "notice.micLevelHealed", "notice.micLevelHealedTitle",
                     {{"device", name}, {"current", whole_percent(now)}, {"restored", whole_percent(*restored)}});
  // The undo carries the level found before the healing, which is what revert_healing is to write
  // back.
  healed.undo = InputLevelUndo{name, now};
  raise(std::move(healed));
  return *restored;
}

// Chooses at most one card, and the drop is tested before the low level. From 80 to 35 is
// therefore a drift, while 35 with nothing remembered is low. From 80 to 60 is neither, because
// the drop must exceed 20 points.
void InputLevelCare::warn(const std::string& name, float now, std::optional<float> remembered) {
  Outcome outcome = Outcome::None;
  if (remembered && *remembered - now > DRIFT_DROP_POINTS)
    outcome = now >= DRIFT_WARNING_PERCENT ? Outcome::Changed : Outcome::Drift;
  else if (now < LOW_LEVEL_PERCENT)
    outcome = Outcome::Low;

  // Only the drift card is withheld for a device left alone; a change between healthy levels is
  // still reported.
  if (outcome == Outcome::Drift && is_left_alone(name)) {
    logs::manager()->debug(
        "Input level of '{}' is still at {}% after the user took the healing back; leaving it alone without a card",
        name, whole_percent(now));
    return;
  }
  switch (outcome) {
    case Outcome::Drift:
      logs::manager()->warn(
          "Input level of '{}' dropped from {}% to {}%, which is close to the level at which the voice activity "
          "detection starts cutting words",
          name, whole_percent(*remembered), whole_percent(now));
      raise(warning_card("notice.micLevelDrift", {{"device", name},
                                                  {"current", whole_percent(now)},
                                                  {"previous", whole_percent(*remembered)},
                                                  {"floor", whole_percent(LOW_LEVEL_PERCENT)}}));
      break;
    case Outcome::Changed:
      logs::manager()->info("Input level of '{}' changed from {}% to {}%, which is still healthy", name,
                            whole_percent(*remembered), whole_percent(now));
      // The new level is healthy, so remember stores it after this card and the next look compares
      // with it instead of reporting the same change again.
      raise(card(NoticeLevel::Info, "notice.micLevelChanged", "notice.micLevelChangedTitle",
                 {{"device", name}, {"current", whole_percent(now)}, {"previous", whole_percent(*remembered)}}));
      break;
    case Outcome::Low:
      logs::manager()->warn("Input level of '{}' is only {}%; quiet words will be cut by the voice activity detection",
                            name, whole_percent(now));
      raise(warning_card("notice.micLevelLow", {{"device", name}, {"current", whole_percent(now)}}));
      break;
    case Outcome::None: break;
  }
}

void InputLevelCare::remember(const std::string& name, float level, std::optional<float> remembered) {
  // A level below 60 is not stored, or the next look would measure against the fallen level and
  // see no drop. An equal level is skipped to spare a settings write.
  if (level < DRIFT_WARNING_PERCENT || (remembered && *remembered == level)) return;
  auto stored = settings_->update_settings([&](settings::AppSettings& s) { s.last_known_input_levels[name] = level; });
  if (!stored) logs::manager()->warn("Could not remember the input level of '{}': {}", name, stored.error().message);
}

}  // namespace parlavo::recording
