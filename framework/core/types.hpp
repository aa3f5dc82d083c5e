#pragma once
// Plain records that cross the framework: JSON text, the caller of a page
// call, themes and pixel geometry.

#include <cstdint>
#include <string>
#include <vector>

namespace parlavo::fw {

// JSON as text, produced and parsed by the application's own serialisers; the
// framework never re-orders members of a payload it passes on.
struct RawJson {
  std::string text;
  static RawJson null() { return {"null"}; }
  bool operator==(const RawJson&) const = default;
};

enum class Theme { Light, Dark };

struct PointPx {
  std::int32_t x = 0, y = 0;
};
struct RectPx {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const RectPx&) const = default;
};
struct SizeLogical {
  double width = 0, height = 0;
};

// Who sent a page call. Filled in by the host from the web view the message
// arrived on, never from the message itself.
struct CallerContext {
  std::string window_label;   // "main", "recording_overlay", "notice_overlay"
  std::string webview_label;  // the same as the window label here
  bool local_origin = true;   // the page came from the embedded front end
  std::string page_url;       // for log lines only
};

struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

}  // namespace parlavo::fw
