/*
 * Checks the device layer's contracts with a fake host, so device lists, refusals and log lines
 * can be tested without sound hardware. Each device test registers descriptions on its own
 * FakeHost, looks devices up by id or through the lists, and checks the value or error kind that
 * comes back. The remaining tests call plain functions: message texts, the mapping of PulseAudio
 * codes to error kinds, and the short form of durations. No state passes from one test to the
 * next.
 */
#include <gtest/gtest.h>

#include "audio_io/fake/fake_host.hpp"
#include "audio_io/pulse/connection.hpp"
#include "audio_toolkit/audio/duration_text.hpp"
#include "audio_toolkit/audio/recorder.hpp"
#include "test_support.hpp"

namespace parlavo::audio_io {
namespace {

using audio_test::LogCapture;

TEST(AudioErrors, DisplayTexts) {
  EXPECT_EQ(AudioError::device_not_available().message(),
            "The requested device is no longer available. For example, it has been unplugged.");
  EXPECT_EQ(AudioError::stream_type_not_supported().message(),
            "The requested stream type is not supported by the device.");
  EXPECT_EQ(AudioError::stream_config_not_supported().message(),
            "The requested stream configuration is not supported by the device.");
  EXPECT_EQ(AudioError::backend("boom").message(), "A backend-specific error has occurred: boom");
  EXPECT_EQ(PlayStreamError{}.message(), "the device associated with the stream is no longer available");
}

TEST(Device, FlowDecidesWhichDefaultConfigAnswers) {
  fake::FakeHost host;
  host.add_device({.id = "spk", .name = "Speakers", .flow = DataFlow::Render});
  auto speaker = host.device("spk");
  EXPECT_EQ(speaker.default_input_config().error().kind, ErrorKind::StreamTypeNotSupported);
  EXPECT_TRUE(speaker.default_output_config());
  // Probing the missing direction succeeds with an empty list, whereas the default lookup above
  // fails, so callers have to handle both answers.
  EXPECT_TRUE(speaker.probe_input_configs()->empty());
}

TEST(Device, FormatsOutsideTheStreamableFiveAreRefused) {
  fake::FakeHost host;
  host.add_device({.id = "mic", .name = "Mic"});
  for (auto format : {SampleFormat::I8, SampleFormat::I24, SampleFormat::U16, SampleFormat::F64}) {
    auto built = host.device("mic").build_input_stream({1, 16000}, format, false, nullptr, nullptr);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, ErrorKind::StreamConfigNotSupported);
  }
  // Still 0 after four attempts: the refusal comes before the fake host counts a build.
  EXPECT_EQ(host.build_count(), 0);
}

TEST(Device, LogsWhatBecameOfTheRawCaptureRequest) {
  struct Case {
    bool requested;
    RawCaptureOutcome outcome;
    const char* text;
  };
  // The first case sets Accepted without requesting it, which proves that the outcome is ignored
  // unless the caller asked for raw capture.
  const Case cases[] = {
      {false, RawCaptureOutcome::Accepted, "left in place (recording past it is switched off)"},
      {true, RawCaptureOutcome::NotAvailable, "bypass not available on this audio backend; recording normally"},
      {true, RawCaptureOutcome::Accepted, "bypass requested and accepted by the audio client (raw mode)"},
      {true, RawCaptureOutcome::Refused, "bypass requested and refused; recording normally"},
  };
  for (const auto& c : cases) {
    // A fresh capture per case keeps the count below at exactly 1, free of lines from earlier
    // rounds.
    LogCapture logs;
    fake::FakeHost host;
    host.add_device({.id = "mic", .name = "Mic", .raw_outcome = c.outcome});
    auto stream = host.device("mic").build_input_stream({1, 16000}, SampleFormat::F32, c.requested, nullptr, nullptr);
    // Even Refused and NotAvailable must yield a stream: raw capture is a preference, not a
    // condition for opening.
    ASSERT_TRUE(stream);
    EXPECT_EQ(logs.count(std::string("Capture stream opened; driver audio processing: ") + c.text), 1U) << c.text;
  }
}

TEST(Host, InputAndOutputDevicesKeepTheBackendsOrder) {
  fake::FakeHost host;
  // A and B set no flow and are still listed as inputs below, so a description counts as capture
  // by default.
  host.add_device({.id = "a", .name = "A"});
  host.add_device({.id = "s", .name = "S", .flow = DataFlow::Render});
  host.add_device({.id = "b", .name = "B"});
  auto inputs = host.input_devices();
  ASSERT_EQ(inputs->size(), 2U);
  EXPECT_EQ(*(*inputs)[0].name(), "A");
  EXPECT_EQ(*(*inputs)[1].name(), "B");
  EXPECT_EQ(host.output_devices()->size(), 1U);
  // Adding capture devices does not make one of them the default.
  EXPECT_FALSE(host.default_input_device());
}

// The sound server's error codes become the kinds the recorder acts on.
TEST(PulseErrors, CodesMapToTheirKinds) {
  const std::pair<int, ErrorKind> cases[] = {
      {PA_ERR_ACCESS, ErrorKind::PermissionDenied},       {PA_ERR_NOENTITY, ErrorKind::DeviceNotAvailable},
      {PA_ERR_KILLED, ErrorKind::DeviceNotAvailable},     {PA_ERR_CONNECTIONREFUSED, ErrorKind::BackendSpecific},
      {PA_ERR_TIMEOUT, ErrorKind::BackendSpecific},
  };
  for (auto [code, kind] : cases) EXPECT_EQ(pulse::audio_error_of(code).kind, kind) << pa_strerror(code);
  // A connection that failed on a refused access, and one that failed
  // without an answer of the server.
  EXPECT_EQ(pulse::audio_error_of(pulse::ConnectError{PA_ERR_ACCESS, "x"}).kind, ErrorKind::PermissionDenied);
  // PA_OK gives no code to map, so the text has to carry the cause; comparing whole errors checks
  // it along with the kind.
  EXPECT_EQ(pulse::audio_error_of(pulse::ConnectError{PA_OK, "timed out"}),
            AudioError::backend("timed out"));
}

TEST(CompactDuration, LargestUnitWithOnlyTheNeededDecimals) {
  using namespace std::chrono_literals;
  using audio_toolkit::compact_duration;
  EXPECT_EQ(compact_duration(2s), "2s");
  EXPECT_EQ(compact_duration(1500ms), "1.5s");
  // Below one second the unit drops to milliseconds instead of giving 0.25s.
  EXPECT_EQ(compact_duration(250ms), "250ms");
  EXPECT_EQ(compact_duration(2500ms), "2.5s");
  // All three decimals stay because none is a trailing zero; 1500ms above needs just one.
  EXPECT_EQ(compact_duration(1234us), "1.234ms");
  EXPECT_EQ(compact_duration(1500ns), "1.5µs");
  EXPECT_EQ(compact_duration(7ns), "7ns");
  // Zero fits no larger unit, so it falls through to nanoseconds.
  EXPECT_EQ(compact_duration(0ns), "0ns");
}

}  // namespace
}  // namespace parlavo::audio_io
