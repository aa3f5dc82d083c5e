/*
 * Turns the JSON text of the application's configuration into the typed structure the embedding
 * step uses. Required texts are copied first through a table of dotted paths, then the optional
 * asset scope and updater sections are read. The order matters: the table's lookups prove that the
 * objects used afterwards exist. Malformed input ends at the first error, returned as a value and,
 * when loading from disk, prefixed with the file's path.
 */
#include "framework/embed/app_config_json.hpp"

#include <fstream>
#include <sstream>

#include "runtime/json.hpp"

namespace parlavo::fw::embed {
namespace {

using nlohmann::json;

// The member `path` (dotted) of `root` as a string.
Result<std::string> text_at(const json& root, std::string_view path) {
  // Walks one object per step. For "package.name", 12 characters long, the first step takes
  // "package" and moves to 8; the second finds no dot, takes "name" up to 12 and moves to 13,
  // which ends the loop.
  const json* node = &root;
  std::size_t at = 0;
  while (at <= path.size()) {
    const auto end = std::min(path.find('.', at), path.size());
    const std::string key(path.substr(at, end - at));
    // Checked before the lookup, because indexing a const object with an absent key is undefined
    // in this library.
    if (!node->is_object() || !node->contains(key)) return fail("app config: missing \"" + std::string(path) + "\"");
    node = &(*node)[key];
    at = end + 1;
  }
  if (!node->is_string()) return fail("app config: \"" + std::string(path) + "\" is not a string");
  return node->get<std::string>();
}

Result<ScopeDepth> depth_from(const std::string& word) {
  if (word == "self") return ScopeDepth::Self;
  if (word == "children") return ScopeDepth::DirectChildren;
  if (word == "recursive") return ScopeDepth::Recursive;
  return fail("app config: unknown asset scope depth \"" + word + "\"");
}

// Reads one of the two lists of the asset scope. An absent list is empty, not an error, while a
// single bad entry fails the whole list.
Result<std::vector<AssetScopeEntry>> scope_list(const json& scope, const char* name) {
  std::vector<AssetScopeEntry> entries;
  if (!scope.contains(name)) return entries;
  for (const auto& item : scope[name]) {
    if (!item.is_object() || !item.contains("path") || !item["path"].is_string()) {
      return fail(std::string("app config: assetScope.") + name + " entries need a \"path\"");
    }
    // An entry without a depth covers just its own path: {"path": "a"} becomes "a" with
    // ScopeDepth::Self.
    auto depth = depth_from(item.value("depth", std::string("self")));
    if (!depth) return std::unexpected(depth.error());
    entries.push_back({item["path"].get<std::string>(), *depth});
  }
  return entries;
}

Result<std::vector<std::string>> string_list(const json& node, std::string_view name) {
  std::vector<std::string> out;
  if (!node.is_array()) return fail("app config: \"" + std::string(name) + "\" is not a list");
  for (const auto& item : node) {
    if (!item.is_string()) return fail("app config: \"" + std::string(name) + "\" holds a non-string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

Result<ConfigFile> parse_app_config(std::string_view json_text) {
  // With exceptions switched off, a syntax error comes back as a discarded value, which the next
  // line turns into an error.
  const auto root = json::parse(json_text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return fail("app config: not a JSON object");

  ConfigFile file;
  auto& config = file.config;
  // The targets point into the local `file`, so the loop fills the result in place. When several
  // keys are missing, the table's order decides which one is reported.
  const std::pair<std::string*, std::string_view> texts[] = {
      {&config.product_name, "productName"},
      {&config.identifier, "identifier"},
      {&config.version, "version"},
      {&config.package.name, "package.name"},
      {&config.package.description, "package.description"},
      {&config.package.internal_name, "package.internalName"},
      {&config.dev_url, "build.devUrl"},
      {&file.frontend_dist, "build.frontendDist"},
      {&config.security.csp, "app.security.csp"},
  };
  for (const auto& [target, path] : texts) {
    auto value = text_at(root, path);
    if (!value) return std::unexpected(value.error());
    *target = std::move(*value);
  }

  // Plain indexing is allowed here because the loop above has already found "app.security.csp", so
  // both objects exist.
  const auto& security = root["app"]["security"];
  if (security.contains("assetScope")) {
    auto allow = scope_list(security["assetScope"], "allow");
    if (!allow) return std::unexpected(allow.error());
    auto deny = scope_list(security["assetScope"], "deny");
    if (!deny) return std::unexpected(deny.error());
    config.security.asset_allow = std::move(*allow);
    config.security.asset_deny = std::move(*deny);
  }

  // An absent updater section leaves its settings at their defaults; one that is present must have
  // both the endpoints and the public key.
  if (root.contains("plugins") && root["plugins"].contains("updater")) {
    const auto& updater = root["plugins"]["updater"];
    if (!updater.contains("endpoints")) return fail("app config: missing \"plugins.updater.endpoints\"");
    auto endpoints = string_list(updater["endpoints"], "plugins.updater.endpoints");
    if (!endpoints) return std::unexpected(endpoints.error());
    config.updater.endpoints = std::move(*endpoints);
    auto pubkey = text_at(root, "plugins.updater.pubkey");
    if (!pubkey) return std::unexpected(pubkey.error());
    config.updater.pubkey = std::move(*pubkey);
  }
  return file;
}

Result<ConfigFile> load_app_config(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  auto file = parse_app_config(text.str());
  if (!file) return fail(path.string() + ": " + file.error().message);
  // The folder is resolved against the configuration file, not the working directory: "../dist" in
  // /w/cfg/app-config.json becomes /w/dist. An absolute folder replaces the base. The ".." is
  // removed by text alone, without following symbolic links.
  file->frontend_dist = (std::filesystem::absolute(path).parent_path() / file->frontend_dist).lexically_normal().string();
  return file;
}

}  // namespace parlavo::fw::embed
