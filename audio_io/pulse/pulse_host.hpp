#pragma once

#include <memory>

#include "audio_io/device.hpp"
#include "audio_io/pulse/connection.hpp"

namespace parlavo::audio_io {

// The device layer on the PulseAudio sound server: sources that are not the
// monitor of a sink are the capture endpoints (named by their description),
// sinks are the render endpoints, and the server's defaults are the system
// defaults. A device keeps the description the enumeration found as its
// name. The server converts between a stream's format and the device's, so
// every rate and the four server formats are accepted; there is no raw mode.
std::shared_ptr<Host> make_pulse_host(pulse::PulseOptions options = {});

}  // namespace parlavo::audio_io
