/*
 * Checks how stored microphone consent becomes a permission status, and which microphone the
 * recording manager reports as active. Raw UTF-16 bytes are decoded to allowed, denied or unknown,
 * and the three switches are then combined into one overall answer. The status test feeds both
 * steps through a map-backed ConsentSource. The last test works on the fixture's manager and host
 * instead, and its steps build on each other: the settings, open stream and devices left by one
 * are the start of the next.
 */
#include <gtest/gtest.h>

#include <map>

#include "fixture.hpp"
#include "managers/audio/audio_commands.hpp"
#include "managers/audio/consent.hpp"

namespace parlavo::recording {
namespace {

using namespace rectest;
using Type = ConsentValue::Type;
constexpr auto A = PermissionAccess::Allowed;
constexpr auto D = PermissionAccess::Denied;
constexpr auto U = PermissionAccess::Unknown;

// Writes each unit low byte first, so A becomes 41 00. No terminator is added; a case that needs
// NULs has to carry them in its text.
ConsentValue utf16(std::u16string_view text, Type type = Type::String) {
  ConsentValue value{type, {}};
  for (char16_t c : text) {
    value.data.push_back(static_cast<std::uint8_t>(c & 0xFF));
    value.data.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return value;
}

TEST(MicrophoneConsent, DecodesStoredValues) {
  auto odd = utf16(u"Allow");
  odd.data.push_back(0x41);  // an odd last byte is ignored
  // Trailing NULs are dropped but a trailing space is not, and a list of two strings is unknown
  // even if it starts with Allow. The explicit lengths keep the NULs in the view, which would
  // otherwise end at the first one: 5 + 1 + 4 + 2 = 12.
  const std::vector<std::pair<std::optional<ConsentValue>, PermissionAccess>> cases = {
      {utf16(u"Allow"), A},
      {utf16(u"ALLOW"), A},
      {utf16(u"deny"), D},
      {utf16(u"Deny", Type::ExpandString), D},
      {utf16(u"Allow "), U},
      {utf16(u"maybe"), U},
      {utf16(u""), U},
      {utf16(std::u16string_view(u"Allow\0\0", 7), Type::String), A},
      {utf16(std::u16string_view(u"Allow\0\0", 7), Type::MultiString), A},
      {utf16(std::u16string_view(u"Allow\0Deny\0\0", 12), Type::MultiString), U},
      {ConsentValue{Type::Other, {1, 0, 0, 0}}, U},
      {odd, A},
      {std::nullopt, U},
  };
  for (const auto& [value, access] : cases) EXPECT_EQ(decode_consent_value(value), access);
}

TEST(MicrophoneConsent, TheMachineSwitchWinsThenTheDesktopSwitch) {
  struct Case {
    PermissionAccess device, app, desktop, overall;
  };
  // With the machine switch not denied, a known desktop value decides, even over a denied app
  // switch. If it is unknown, an allowed app switch counts only when the machine switch is allowed
  // too: U, A, U stays unknown.
  const std::vector<Case> cases = {
      {D, A, A, D}, {A, D, A, A}, {A, D, U, D}, {U, A, U, U}, {U, A, A, A}, {A, A, U, A}, {A, A, D, D}, {U, U, U, U},
  };
  for (const auto& c : cases) EXPECT_EQ(overall_access(c.device, c.app, c.desktop), c.overall);
}

class MapConsent final : public ConsentSource {
 public:
  // The root is part of the key, so the same path can hold different values for the machine and
  // the user.
  std::map<std::pair<ConsentRoot, std::string>, ConsentValue> values;
  std::optional<ConsentValue> read(ConsentRoot root, std::string_view path) override {
    auto it = values.find({root, std::string(path)});
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

TEST(MicrophoneConsent, TheStatusReadsTheThreeSwitches) {
  MapConsent source;
  source.values[{ConsentRoot::LocalMachine, std::string(kConsentPath)}] = utf16(u"Allow");
  source.values[{ConsentRoot::CurrentUser, std::string(kConsentPath)}] = utf16(u"Deny");
  source.values[{ConsentRoot::LocalMachine, std::string(kDesktopConsentPath)}] = utf16(u"Allow");  // not read there
  const auto status = get_windows_microphone_permission_status(source);
  // The desktop switch stays unknown because it is stored only under the machine root, so the
  // user's denied app switch settles the overall answer.
  EXPECT_EQ(status, (WindowsMicrophonePermissionStatus{true, D, A, D, U}));
  EXPECT_EQ(status.to_json(),
            R"({"supported":true,"overall_access":"denied","device_access":"allowed","app_access":"denied",)"
            R"("desktop_app_access":"unknown"})");

  // This platform has no such switches: everything is unknown.
  EXPECT_EQ(get_windows_microphone_permission_status(*make_platform_consent_source()),
            (WindowsMicrophonePermissionStatus{true, U, U, U, U}));
}

using ActiveMicrophoneTest = RecordingManagerTest;

TEST_F(ActiveMicrophoneTest, NamesTheMicrophoneAStreamRecordsFromWhenItIsAnotherOne) {
  auto& m = manager();
  EXPECT_EQ(active_microphone(m), (ActiveMicrophone{"2- Pipe Mic", std::nullopt, std::nullopt})) << "no stream open";

  // The Headset is not there yet, so Pipe Mic is chosen at position 1, counted from zero.
  change_settings([](auto& s) { s.microphone_priority = {"Headset", "Pipe Mic"}; });
  ASSERT_TRUE(m.start_microphone_stream());
  EXPECT_EQ(active_microphone(m), (ActiveMicrophone{"2- Pipe Mic", 1, std::nullopt})) << "prefix-only differences agree";

  // The new device takes first place in the priority list, but the open stream stays on the old
  // one, which is what recording_elsewhere then names.
  host_->add_device(capture_device("headset", "Headset"));
  const auto active = active_microphone(m);
  EXPECT_EQ(active, (ActiveMicrophone{"Headset", 0, "2- Pipe Mic"}));
  EXPECT_EQ(active.to_json(), R"({"device":"Headset","position":0,"recording_elsewhere":"2- Pipe Mic"})");

  // With the stream closed and both devices gone, no field has anything to name, and each is
  // written as null rather than left out.
  m.stop_microphone_stream();
  host_->remove_device("headset");
  host_->remove_device("mic");
  EXPECT_EQ(active_microphone(m).to_json(), R"({"device":null,"position":null,"recording_elsewhere":null})");
}

}  // namespace
}  // namespace parlavo::recording
