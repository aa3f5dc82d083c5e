#pragma once
// The updater as the tools set it up: trusting the fake service's test key
// (or another key file), plain http to this machine allowed, the running
// marker in <data>/crash-reports, events to `emit`.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "updater/updater.hpp"

namespace parlavo::devtool {

struct ToolUpdaterOptions {
  std::string release_base;  // the service's origin
  std::filesystem::path install_dir, data_dir;
  std::filesystem::path public_key_file;  // empty: the fake service's test key
  std::string current_version;            // empty: this build's
  std::vector<std::string> restart_args;
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
  std::function<void(tray::NoticeRequest)> raise_notice;
};

std::shared_ptr<updater::Updater> make_tool_updater(const ToolUpdaterOptions& options);

}  // namespace parlavo::devtool
