#pragma once
// Whether the operating system lets this program use the microphone, read
// from its three privacy switches (machine, user's applications, user's
// desktop applications) and combined into one answer. A platform without
// such switches answers "unknown" for each of them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlavo::recording {

enum class PermissionAccess { Allowed, Denied, Unknown };
std::string_view to_text(PermissionAccess access);

enum class ConsentRoot { CurrentUser, LocalMachine };

// One stored consent value as the platform keeps it: its type and its raw
// bytes (UTF-16 little-endian text for the string types).
struct ConsentValue {
  enum class Type { String, ExpandString, MultiString, Other };
  Type type = Type::String;
  std::vector<std::uint8_t> data;
};

// Where the consent values live.
class ConsentSource {
 public:
  virtual ~ConsentSource() = default;
  // The value "Value" of the key at `path` below `root`; none when the key or
  // the value cannot be read.
  virtual std::optional<ConsentValue> read(ConsentRoot root, std::string_view path) = 0;
};

// This platform keeps no microphone privacy switches: every reading is none.
std::shared_ptr<ConsentSource> make_platform_consent_source();

inline constexpr std::string_view kConsentPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
inline constexpr std::string_view kDesktopConsentPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone\\NonPackaged";

// "allow" / "deny" in any ASCII letter case; anything else is unknown.
PermissionAccess decode_consent_value(const std::optional<ConsentValue>& value);
PermissionAccess read_microphone_consent(ConsentSource& source, ConsentRoot root, std::string_view path);

// The machine switch overrides everything; a set desktop switch overrides the
// user's general switch.
PermissionAccess overall_access(PermissionAccess device, PermissionAccess app, PermissionAccess desktop_app);

struct WindowsMicrophonePermissionStatus {
  bool supported = true;
  PermissionAccess overall_access = PermissionAccess::Unknown;
  PermissionAccess device_access = PermissionAccess::Unknown;
  PermissionAccess app_access = PermissionAccess::Unknown;
  PermissionAccess desktop_app_access = PermissionAccess::Unknown;

  bool operator==(const WindowsMicrophonePermissionStatus&) const = default;
  std::string to_json() const;
};

// The three readings, in the order machine, user, desktop, and their rule.
WindowsMicrophonePermissionStatus get_windows_microphone_permission_status(ConsentSource& source);

}  // namespace parlavo::recording
