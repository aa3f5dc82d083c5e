#pragma once
// What the build embeds into the program from the front-end folder and the
// application configuration; `fw-embed` writes a function returning it.

#include <string>
#include <vector>

#include "framework/protocol/asset_scope.hpp"
#include "framework/protocol/asset_table.hpp"

namespace parlavo::fw {

struct AssetScopeEntry {
  std::string path;
  ScopeDepth depth = ScopeDepth::Self;
  bool operator==(const AssetScopeEntry&) const = default;
};

struct AppConfig {
  std::string product_name;  // "Parlavo"
  std::string identifier;
  std::string version;  // semantic version text, parsed by the framework core
  struct Package {
    std::string name, description, internal_name;
  } package;
  std::string dev_url;  // the development server, used only while developing
  struct Security {
    std::string csp;  // the configured content-security policy, one text
    std::vector<AssetScopeEntry> asset_allow, asset_deny;
  } security;
  struct Updater {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a minisign public-key file
  } updater;
};

struct EmbeddedContext {
  AppConfig config;
  AssetTable assets;
};

}  // namespace parlavo::fw
