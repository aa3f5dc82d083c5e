/*
 * Checks how the resolver turns the microphone priority list into a device or the system default,
 * and which reason it logs. The fake host supplies the devices and can be told to fail
 * enumeration, which shows whether an answer came from a lookup or from something remembered.
 * Host, resolver and settings live as long as one test, so the resolver's cache and its absence
 * window carry over from one call to the next and the order of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fixture.hpp"
#include "managers/audio/device_resolution.hpp"
#include "settings/app_settings.hpp"

namespace parlavo::recording {
namespace {

using rectest::capture_device;
using rectest::FakeHost;
using rectest::LogCapture;
using namespace std::chrono_literals;

// The USB device carries an enumeration prefix, so exact and folded matches can be told apart. The
// order of the add_device calls is the order in which the listing test expects the devices.
class Resolution : public ::testing::Test {
 protected:
  Resolution() {
    host_->add_device(capture_device("builtin", "Built-in Microphone"));
    host_->add_device(capture_device("usb", "2- USB Mic"));
    host_->set_default(audio_io::DataFlow::Capture, "builtin");
  }
  ResolvedDevice resolve(std::vector<std::string> list) {
    settings_.microphone_priority = std::move(list);
    return resolver_.resolve_capture_device(settings_);
  }
  // "<default>" means that no device was chosen and "?" that the chosen one gives no name, so a
  // failed comparison shows which of the two happened.
  static std::string name_of(const ResolvedDevice& r) { return r.device ? r.device->name().value_or("?") : "<default>"; }

  LogCapture logs_;
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  // Takes host_, so it has to be declared after it. The 200 ms are the absence window that the
  // sleep of 250 ms further down must outlast.
  DeviceResolver resolver_{host_, 200ms};
  settings::AppSettings settings_;
};

TEST_F(Resolution, EmptyListAndLeadingPlaceholderMeanTheSystemDefaultWithoutLookingUp) {
  // Any lookup would now fail and log "could not be listed", which the last line of the test rules
  // out.
  host_->fail_enumeration(audio_io::AudioError::backend("enumeration must not happen"));
  auto empty = resolve({});
  EXPECT_FALSE(empty.fallback);
  EXPECT_FALSE(empty.device);
  EXPECT_TRUE(logs_.has("info|parlavo_app_lib::managers::audio|Recording on the system default — no microphone is configured"));
  // The placeholder counts in any case and ends the search, although the USB microphone behind it
  // is connected.
  auto placeholder = resolve({"DEFAULT", "2- USB Mic"});
  EXPECT_FALSE(placeholder.fallback);
  EXPECT_FALSE(placeholder.device);
  EXPECT_TRUE(logs_.has("Recording on the system default — it is first choice on the list"));
  EXPECT_FALSE(logs_.has("could not be listed"));
}

TEST_F(Resolution, FirstConnectedEntryWinsAndSaysWhy) {
  // No device has exactly this name; "2- USB Mic" and "USB Mic" both fold to "usb mic". The first
  // entry decided, so there is no fallback.
  auto folded = resolve({"USB Mic"});
  EXPECT_EQ(name_of(folded), "2- USB Mic");
  EXPECT_FALSE(folded.fallback);
  EXPECT_TRUE(logs_.has(
      "Recording on '2- USB Mic' — first choice on the list, name matches once the OS enumeration prefix is folded "
      "away"));

  auto second = resolve({"Headset", "Built-in Microphone"});
  EXPECT_EQ(name_of(second), "Built-in Microphone");
  ASSERT_TRUE(second.fallback);
  // The fallback names the first entry, the one that was missed, and not the device used instead.
  const std::pair<std::string, DeviceFallback> other_choice{"Headset", DeviceFallback::OtherChoice};
  EXPECT_EQ(*second.fallback, other_choice);
  EXPECT_TRUE(logs_.has(
      "Recording on 'Built-in Microphone' — choice 2 of 2, name matches exactly; 'Headset' is not connected"));

  // No device is returned here either, but unlike a leading placeholder this counts as a fallback
  // because "Headset" came first.
  auto placeholder_second = resolve({"Headset", "default"});
  EXPECT_FALSE(placeholder_second.device);
  EXPECT_EQ(placeholder_second.fallback->second, DeviceFallback::OtherChoice);
  EXPECT_TRUE(logs_.has("Recording on 'the system default' — choice 2 of 2, the system-default entry names no device "
                        "of its own; 'Headset' is not connected"));
}

TEST_F(Resolution, SingleEntryIsResolvedFromTheCacheUntilInvalidated) {
  EXPECT_EQ(name_of(resolve({"2- USB Mic"})), "2- USB Mic");
  // From here on a lookup fails, so the next call can find the device only through the cache.
  host_->fail_enumeration(audio_io::AudioError::backend("no enumeration"));
  EXPECT_EQ(name_of(resolve({"2- USB Mic"})), "2- USB Mic");
  EXPECT_TRUE(logs_.has("device resolve: cache hit for '2- USB Mic'"));
  EXPECT_TRUE(logs_.has("Recording on '2- USB Mic' — the only microphone on the list, resolved once before and unchanged since"));

  // Without the cache the resolver has to enumerate, runs into the failure set above and ends at
  // the system default.
  resolver_.invalidate_device_cache();
  auto after = resolve({"2- USB Mic"});
  EXPECT_FALSE(after.device);
  EXPECT_EQ(after.fallback->second, DeviceFallback::SystemDefault);
  EXPECT_TRUE(logs_.has("Recording on the system default — the input devices could not be listed ("));
  EXPECT_TRUE(logs_.has("no enumeration), so '2- USB Mic' cannot be looked up"));
}

TEST_F(Resolution, AListOfWhichNothingIsConnectedIsNotLookedUpAgainForAWhile) {
  auto first = resolve({"Headset", "Webcam"});
  EXPECT_EQ(first.fallback->second, DeviceFallback::SystemDefault);
  EXPECT_TRUE(logs_.has("none of the 2 microphone(s) on the list is connected, starting with 'Headset'"));

  host_->add_device(capture_device("headset", "Headset"));  // plugged in, but within the absence window
  auto recent = resolve({"Headset", "Webcam"});
  EXPECT_FALSE(recent.device);
  EXPECT_TRUE(logs_.has("nothing on the list was connected"));
  // The same entries in another order count as another list, so the window of the first list does
  // not hold this one back.
  EXPECT_EQ(name_of(resolve({"Webcam", "Headset"})), "Headset") << "another list is looked up at once";

  // Starts a window for this list; the device is added only after that window has run out.
  resolve({"Gone"});
  std::this_thread::sleep_for(250ms);
  host_->add_device(capture_device("gone", "Gone"));
  EXPECT_EQ(name_of(resolve({"Gone"})), "Gone") << "after the window the list is looked up again";
}

TEST_F(Resolution, EnumerationFailureFallsBackWithoutStartingTheAbsenceWindow) {
  // A failed enumeration does not tell which devices are connected, so it must not count as
  // absence. The second call follows at once and would still get the default if a window had been
  // started.
  host_->fail_enumeration(audio_io::AudioError::backend("server gone"));
  EXPECT_EQ(resolve({"2- USB Mic", "Other"}).fallback->second, DeviceFallback::SystemDefault);
  host_->fail_enumeration(std::nullopt);
  EXPECT_EQ(name_of(resolve({"2- USB Mic", "Other"})), "2- USB Mic");
}

TEST_F(Resolution, ListsDevicesWithUnreadableNamesAndSharedDefaultNames) {
  auto unnamed = capture_device("x", "");
  unnamed.name.reset();
  host_->add_device(unnamed);
  // Not the default device, but it has the default's name. The expected list marks both as
  // default.
  host_->add_device(capture_device("twin", "Built-in Microphone"));
  auto devices = resolver_.list_input_devices();
  ASSERT_TRUE(devices);
  std::vector<AudioDevice> infos;
  for (auto& d : *devices) infos.push_back(d.info);
  EXPECT_EQ(infos, (std::vector<AudioDevice>{{"0", "Built-in Microphone", true},
                                             {"1", "2- USB Mic", false},
                                             {"2", "Unknown", false},
                                             {"3", "Built-in Microphone", true}}));
  // Entries keep the index from the full listing, here 0 and 2, rather than being numbered anew.
  EXPECT_EQ(to_json({infos[0], infos[2]}),
            R"([{"index":"0","name":"Built-in Microphone","is_default":true},)"
            R"({"index":"2","name":"Unknown","is_default":false}])");
}

TEST_F(Resolution, CurrentMicrophoneNamesTheDeviceAndTheDecidingEntry) {
  auto current = [this](std::vector<std::string> list) {
    settings_.microphone_priority = std::move(list);
    return resolver_.current_microphone(settings_);
  };
  // The number is the zero-based position of the deciding entry; it stays empty when no entry
  // decides and the system default is named instead.
  EXPECT_EQ(current({"Gone", "USB Mic"}), (CurrentMicrophone{1, "2- USB Mic"}));
  EXPECT_EQ(current({"default"}), (CurrentMicrophone{0, "Built-in Microphone"}));
  EXPECT_EQ(current({"Gone"}), (CurrentMicrophone{std::nullopt, "Built-in Microphone"}));
  host_->set_default(audio_io::DataFlow::Capture, std::nullopt);
  EXPECT_EQ(current({"Gone"}), (CurrentMicrophone{}));
  host_->fail_enumeration(audio_io::AudioError::backend("gone"));
  EXPECT_EQ(current({"USB Mic"}), (CurrentMicrophone{}));
}

}  // namespace
}  // namespace parlavo::recording
