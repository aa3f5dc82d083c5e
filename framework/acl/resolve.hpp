#pragma once
// Permission manifests and capabilities, and their resolution into the access
// table. Used at build time by the table generator (and by tests).
//
// A manifest file (framework/manifests/<group>.json) holds:
//   "group":       the group's name ("core:window", "dialog", ...);
//   "commands":    its commands; each gets the two permissions "allow-<cmd>" and
//                  "deny-<cmd>" (underscores written as hyphens);
//   "default":     the default set's permission names; a name holding a colon
//                  names another group's permission or set ("core:path:default");
//   "permissions": further permissions by name, each with optional "commands"
//                  {"allow": [...], "deny": [...]} and "scope" {"allow", "deny"}.
// A capability file holds "identifier", "windows", "local" and "permissions".

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "framework/acl/access_table.hpp"
#include "runtime/error.hpp"
#include "runtime/json.hpp"

namespace parlavo::fw {

struct Permission {
  std::vector<std::string> allow, deny;  // command names
  std::optional<ScopeValues> scope;
};

struct Manifest {
  std::string group;
  std::vector<std::string> default_set;
  std::map<std::string, Permission> permissions;
};

using ManifestSet = std::map<std::string, Manifest>;  // by group

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::string remote_url_pattern;
  std::vector<std::string> permissions;
};

Result<Manifest> parse_manifest(const nlohmann::json& doc);
Result<Capability> parse_capability(const nlohmann::json& doc);
// Every *.json file of `dir`, keyed by the group each one names.
Result<ManifestSet> load_manifests(const std::filesystem::path& dir);
Result<Capability> load_capability(const std::filesystem::path& file);

// Expands each capability's permission names (sets recursively) and appends,
// for every command an expanded permission allows, one grant entry with the
// capability's windows (sorted, without duplicates). A permission that allows
// no command adds its scope to its plugin's global scope. Repeated entries
// are kept as they come. Unknown groups or permissions are errors.
Result<AccessTableData> resolve_access_table(const ManifestSet& manifests, std::span<const Capability> capabilities);

// The command key of a command in a group: "core:window" + "theme" →
// "plugin:window|theme"; "dialog" + "save" → "plugin:dialog|save".
std::string command_key(std::string_view group, std::string_view command);

// C++ source defining `AccessTableData parlavo::fw::<function_name>()`; the
// default name is the one framework/acl/generated.hpp declares.
std::string access_table_source(const AccessTableData& data,
                                std::string_view function_name = "generated_access_table_data");

}  // namespace parlavo::fw
