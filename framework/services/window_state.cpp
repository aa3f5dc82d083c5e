/*
 * Holds window places in a map by label, filled from the file once at construction and written
 * back by save. At exit the places of the host's remaining windows are merged into the map before
 * writing, so windows closed earlier keep their last remembered place. The deny list is applied on
 * loading, remembering and recalling alike.
 */
#include "framework/services/window_state.hpp"

#include <fmt/format.h>

#include "framework/core/app.hpp"
#include "runtime/file_io.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"
#include "runtime/stored_json.hpp"

namespace parlavo::fw {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A few windows' places; a larger file is no window state of ours.
constexpr std::uint64_t kMaxWindowStateBytes = 1024 * 1024;

std::shared_ptr<spdlog::logger> logger() { return log::get("parlavo_app_lib::framework::window_state"); }

std::optional<WindowGeometry> geometry_from(const json& v) {
  if (!v.is_object()) return std::nullopt;
  WindowGeometry g;
  try {
    // A missing key or a value of the wrong type throws and ends as none, so a place is taken
    // whole or not at all.
    g.bounds = RectPx{v.at("x").get<std::int32_t>(), v.at("y").get<std::int32_t>(), v.at("width").get<std::int32_t>(),
                      v.at("height").get<std::int32_t>()};
    g.maximized = v.at("maximized").get<bool>();
  } catch (const json::exception&) {
    return std::nullopt;
  }
  // An empty or negative size would restore a window nobody could see.
  if (g.bounds.width <= 0 || g.bounds.height <= 0) return std::nullopt;
  return g;
}

}  // namespace

WindowStateService::WindowStateService(WindowStateOptions options) : options_(std::move(options)) { load(); }

void WindowStateService::load() {
  const auto path = file();
  auto text = runtime::read_regular_file(path, kMaxWindowStateBytes);
  // No file is the normal first start, so it is neither logged nor moved aside.
  if (!text && text.error().refusal == runtime::ReadRefusal::Missing) return;
  // A failed read and a failed parse end in the same result, so both are handled by the move aside
  // below.
  auto doc = text ? runtime::parse_stored_json(*text) : Result<json>(fail(text.error().message));
  if (!doc || !doc->is_object()) {
    std::error_code ec;
    auto aside = path;
    // The time in the name keeps an earlier damaged copy from being overwritten by the next one.
    aside += ".corrupt-" + std::to_string(options_.clock->unix_millis());
    const auto why = doc ? std::string("it does not hold a JSON object") : doc.error().message;
    fs::rename(path, aside, ec);
    if (ec) {
      logger()->warn("The window state {} could not be read ({}), and moving it aside failed ({})", path.string(), why,
                     ec.message());
    } else {
      logger()->warn("The window state {} could not be read ({}); kept it as {} and started empty", path.string(),
                     why, aside.string());
    }
    return;
  }
  for (const auto& [label, value] : doc->items()) {
    // A denied label found in the file is not loaded, so the next save drops it.
    if (options_.denylist.contains(label)) continue;
    // One bad entry is skipped by itself; the other windows keep their places.
    if (auto g = geometry_from(value)) windows_.emplace(label, *g);
  }
}

void WindowStateService::remember(std::string_view label, const WindowGeometry& geometry) {
  if (options_.denylist.contains(label)) return;
  std::lock_guard lock(mutex_);
  windows_.insert_or_assign(std::string(label), geometry);
}

std::optional<WindowGeometry> WindowStateService::recall(std::string_view label) const {
  if (options_.denylist.contains(label)) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

Status WindowStateService::save() const {
  json doc = json::object();
  {
    // Locked only while the map is copied into the document; the file is written after release, so
    // remember and recall do not wait for the disk.
    std::lock_guard lock(mutex_);
    for (const auto& [label, g] : windows_) {
      doc[label] = {{"x", g.bounds.x},
                    {"y", g.bounds.y},
                    {"width", g.bounds.width},
                    {"height", g.bounds.height},
                    {"maximized", g.maximized}};
    }
  }
  return runtime::write_file_atomically(file(), doc.dump(2));
}

void WindowStateService::on_exit(App& app) {
  for (const auto& label : app.host().window_labels()) {
    // Both remember and save take the lock themselves, so it must not be held here.
    if (auto g = app.host().window_geometry(label)) remember(label, *g);
  }
  if (auto saved = save(); !saved) logger()->error("Could not save the window state: {}", saved.error().message);
}

}  // namespace parlavo::fw
