#pragma once
// What text delivery needs of the desktop, by the short names delivery uses:
// the windows in front and their programs, the simulated keyboard, the
// clipboard with its change counter, the focused field, and time. The
// interfaces belong to the platform layer (platform/api), which implements
// them for each desktop; the tests drive fakes.

#include "framework/core/types.hpp"
#include "platform/api/clipboard.hpp"
#include "platform/api/field_probe.hpp"
#include "platform/api/keys.hpp"
#include "platform/api/timer.hpp"
#include "platform/api/windows.hpp"

namespace parlavo::delivery {

using platform::Duration;
using platform::Instant;
using platform::Millis;

using platform::LoopTimer;
using platform::SystemTimer;
using platform::Timer;

using platform::FocusedRole;
using platform::ProgramNature;
using platform::WindowId;
using platform::WindowSystem;

using platform::Direction;
using platform::HeldKeys;
using platform::KeySimulator;
using platform::KeySimulatorFactory;
using platform::NamedKey;
using platform::RawKey;

using platform::ClipboardImage;
using platform::ClipboardPort;
using platform::ClipboardRequest;
using platform::ImageForm;
using platform::Requestor;

using platform::FieldProbe;
using platform::ProbedField;

}  // namespace parlavo::delivery
