#pragma once
// The application configuration file (app-config.json) read at build time.

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/protocol/embedded_context.hpp"
#include "runtime/error.hpp"

namespace parlavo::fw::embed {

struct ConfigFile {
  AppConfig config;
  // The front-end folder as written ("../dist"), relative to the folder of
  // the configuration file.
  std::string frontend_dist;
};

// Every key named below is required, except "assetScope" (empty lists) and
// "plugins". An error names the key.
Result<ConfigFile> parse_app_config(std::string_view json_text);

// The file, read and parsed; its front-end folder made absolute.
Result<ConfigFile> load_app_config(const std::filesystem::path& path);

}  // namespace parlavo::fw::embed
