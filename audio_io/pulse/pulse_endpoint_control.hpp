#pragma once

#include <memory>

#include "audio_io/endpoint_control.hpp"
#include "audio_io/pulse/connection.hpp"

namespace parlavo::audio_io {

// Endpoint controls on the PulseAudio sound server: the default sink's mute,
// a source's volume (its channels' average against the normal volume), and
// the uncorked source outputs of other processes as their captures. Each call
// opens its own connection and waits at most the options' timeout.
std::shared_ptr<EndpointControl> make_pulse_endpoint_control(pulse::PulseOptions options = {});

}  // namespace parlavo::audio_io
