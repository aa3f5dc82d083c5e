/*
 * Turns the stored microphone consent values into allowed, denied or unknown, and combines them
 * into one verdict. A ConsentSource supplies the raw bytes, decode_consent_value converts them to
 * text and compares words, and overall_access ranks the three results. The source made here has no
 * values to give, so with it each reading, and the verdict too, is unknown. Another source can be
 * passed in, since the reading functions take it as a parameter.
 */
#include "managers/audio/consent.hpp"

#include "settings/reply_writer.hpp"

namespace parlavo::recording {
namespace {

class NoConsentSwitches final : public ConsentSource {
 public:
  std::optional<ConsentValue> read(ConsentRoot, std::string_view) override { return std::nullopt; }
};

// UTF-16LE to UTF-8; an odd last byte is ignored, an unpaired surrogate
// becomes U+FFFD.
std::string utf8_of_utf16le(const std::vector<std::uint8_t>& data) {
  // Holds 16-bit code units, low byte first, not yet whole characters: the bytes 61 00 give 0x61.
  std::vector<char32_t> units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    units.push_back(static_cast<char32_t>(data[i] | (data[i + 1] << 8)));
  std::string out;
  auto append = [&out](char32_t c) {
    // Writes one code point as one to four UTF-8 bytes. U+00E9, for instance, takes the two-byte
    // branch and becomes C3 A9.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    // A high half followed by a low half makes one character: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600. The extra step of i keeps the low half from being read again as
    // unpaired.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append(0xFFFD);
    } else {
      append(u);
    }
  }
  return out;
}

}  // namespace

std::string_view to_text(PermissionAccess access) {
  switch (access) {
    case PermissionAccess::Allowed: return "allowed";
    case PermissionAccess::Denied: return "denied";
    case PermissionAccess::Unknown: return "unknown";
  }
  return "unknown";
}

std::shared_ptr<ConsentSource> make_platform_consent_source() { return std::make_shared<NoConsentSwitches>(); }

PermissionAccess decode_consent_value(const std::optional<ConsentValue>& value) {
  // A missing value or one of a non-text type is unknown, and its bytes are not interpreted.
  if (!value || value->type == ConsentValue::Type::Other) return PermissionAccess::Unknown;
  std::string text = utf8_of_utf16le(value->data);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // Trailing NULs are already gone, so a multi-string holding just "Allow" decodes like a plain
  // string. With two entries the NUL between them becomes a line break, and the text matches
  // neither word.
  for (auto& c : text) {
    if (value->type == ConsentValue::Type::MultiString && c == '\0') c = '\n';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (text == "allow") return PermissionAccess::Allowed;
  if (text == "deny") return PermissionAccess::Denied;
  return PermissionAccess::Unknown;
}

PermissionAccess read_microphone_consent(ConsentSource& source, ConsentRoot root, std::string_view path) {
  return decode_consent_value(source.read(root, path));
}

PermissionAccess overall_access(PermissionAccess device, PermissionAccess app, PermissionAccess desktop_app) {
  // The order of these tests is the rule. After this one the machine switch can only be allowed or
  // unknown.
  if (device == PermissionAccess::Denied) return PermissionAccess::Denied;
  // A set desktop switch decides even when the machine switch is unknown: unknown, denied, allowed
  // gives allowed.
  if (desktop_app != PermissionAccess::Unknown) return desktop_app;
  // Tested before the unknown check, so a user's denial counts even if the machine switch could
  // not be read.
  if (app == PermissionAccess::Denied) return PermissionAccess::Denied;
  if (device == PermissionAccess::Unknown || app == PermissionAccess::Unknown) return PermissionAccess::Unknown;
  return PermissionAccess::Allowed;
}

std::string WindowsMicrophonePermissionStatus::to_json() const {
  std::string out;
  settings::ObjectWriter object(out);
  settings::append_bool(object.member("supported"), supported);
  settings::append_json_string(object.member("overall_access"), to_text(overall_access));
  settings::append_json_string(object.member("device_access"), to_text(device_access));
  settings::append_json_string(object.member("app_access"), to_text(app_access));
  settings::append_json_string(object.member("desktop_app_access"), to_text(desktop_app_access));
  object.end();
  return out;
}

WindowsMicrophonePermissionStatus get_windows_microphone_permission_status(ConsentSource& source) {
  WindowsMicrophonePermissionStatus status;
  status.device_access = read_microphone_consent(source, ConsentRoot::LocalMachine, kConsentPath);
  status.app_access = read_microphone_consent(source, ConsentRoot::CurrentUser, kConsentPath);
  // Same root as the user's general switch; only the path differs.
  status.desktop_app_access = read_microphone_consent(source, ConsentRoot::CurrentUser, kDesktopConsentPath);
  status.overall_access = overall_access(status.device_access, status.app_access, status.desktop_app_access);
  return status;
}

}  // namespace parlavo::recording
