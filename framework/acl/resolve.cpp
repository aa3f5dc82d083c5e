#include "framework/acl/resolve.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace parlavo::fw {

using nlohmann::json;

namespace {

std::string hyphenated(std::string name) {
  std::ranges::replace(name, '_', '-');
  return name;
}

Result<std::vector<std::string>> string_list(const json& doc, const char* key) {
  std::vector<std::string> out;
  if (!doc.contains(key)) return out;
  const auto& list = doc.at(key);
  if (!list.is_array()) return fail(fmt::format("`{}` is not a list", key));
  for (const auto& item : list) {
    if (!item.is_string()) return fail(fmt::format("`{}` holds a value that is not a string", key));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<ScopeValues> parse_scope(const json& doc) {
  if (!doc.is_object()) return fail("a scope is not an object");
  ScopeValues scope;
  for (const auto* key : {"allow", "deny"}) {
    if (!doc.contains(key)) continue;
    if (!doc.at(key).is_array()) return fail(fmt::format("scope `{}` is not a list", key));
    auto& target = std::string_view(key) == "allow" ? scope.allow : scope.deny;
    for (const auto& v : doc.at(key)) target.push_back(v);
  }
  return scope;
}

Result<json> read_json_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return fail(fmt::format("cannot read {}", file.string()));
  std::stringstream text;
  text << in.rdbuf();
  auto doc = json::parse(text.str(), nullptr, false);
  if (doc.is_discarded()) return fail(fmt::format("{} is not valid JSON", file.string()));
  return doc;
}

class Resolver {
 public:
  Resolver(const ManifestSet& manifests, AccessTableData& out) : manifests_(manifests), out_(out) {}

  Status add(const Capability& cap) {
    std::set<std::string> sorted(cap.windows.begin(), cap.windows.end());
    entry_ = GrantEntry{std::nullopt,
                        {sorted.begin(), sorted.end()},
                        cap.webviews,
                        cap.local ? PageContext::Local : PageContext::Remote,
                        cap.local ? std::string() : cap.remote_url_pattern};
    for (const auto& name : cap.permissions) {
      if (auto s = expand(name, "", 0); !s) return s;
    }
    return {};
  }

 private:
  // `name` is "group:perm" (group may itself hold a colon) or, inside a set,
  // a permission local to `current_group`.
  Status expand(const std::string& name, const std::string& current_group, int depth) {
    if (depth > 16) return fail(fmt::format("permission sets nest too deep at {}", name));
    std::string group = current_group, perm = name;
    if (const auto colon = name.rfind(':'); colon != std::string::npos) {
      group = name.substr(0, colon);
      perm = name.substr(colon + 1);
    }
    const auto m = manifests_.find(group);
    if (m == manifests_.end()) return fail(fmt::format("unknown permission group `{}` in `{}`", group, name));
    if (perm == "default") {
      for (const auto& member : m->second.default_set) {
        if (auto s = expand(member, group, depth + 1); !s) return s;
      }
      return {};
    }
    const auto p = m->second.permissions.find(perm);
    if (p == m->second.permissions.end()) return fail(fmt::format("unknown permission `{}:{}`", group, perm));
    for (const auto& command : p->second.allow) out_.grants[command_key(group, command)].push_back(entry_);
    if (p->second.allow.empty() && p->second.scope) {
      auto& scope = out_.global_scopes[plugin_name(group)];
      scope.allow.insert(scope.allow.end(), p->second.scope->allow.begin(), p->second.scope->allow.end());
      scope.deny.insert(scope.deny.end(), p->second.scope->deny.begin(), p->second.scope->deny.end());
    }
    return {};
  }

  static std::string plugin_name(std::string_view group) {
    return std::string(group.starts_with("core:") ? group.substr(5) : group);
  }

  const ManifestSet& manifests_;
  AccessTableData& out_;
  GrantEntry entry_;
};

// Source-text helpers for the generator.
std::string cpp_string(std::string_view s) { return json(std::string(s)).dump(); }

std::string strings_source(const std::vector<std::string>& list) {
  std::string out = "{";
  for (const auto& s : list) out += cpp_string(s) + ",";
  return out + "}";
}

std::string entry_source(const GrantEntry& e) {
  return fmt::format("GrantEntry{{{}, {}, {}, {}, {}}}",
                     e.scope_ref ? fmt::format("std::optional<std::uint32_t>({}u)", *e.scope_ref) : "std::nullopt",
                     strings_source(e.windows), strings_source(e.webviews),
                     e.context == PageContext::Local ? "PageContext::Local" : "PageContext::Remote",
                     cpp_string(e.remote_url_pattern));
}

std::string values_source(const std::vector<json>& values) {
  std::string out = "{";
  for (const auto& v : values) out += fmt::format("json::parse({}),", cpp_string(v.dump()));
  return out + "}";
}

std::string table_source(const char* name, const std::map<std::string, std::vector<GrantEntry>>& table) {
  std::string out;
  for (const auto& [key, entries] : table) {
    out += fmt::format("  d.{}[{}] = {{", name, cpp_string(key));
    for (const auto& e : entries) out += entry_source(e) + ", ";
    out += "};\n";
  }
  return out;
}

}  // namespace

std::string command_key(std::string_view group, std::string_view command) {
  if (group.starts_with("core:")) group.remove_prefix(5);
  return fmt::format("{}{}|{}", kPluginPrefix, group, command);
}

Result<Manifest> parse_manifest(const json& doc) {
  if (!doc.is_object() || !doc.contains("group") || !doc.at("group").is_string()) {
    return fail("a manifest needs a `group` string");
  }
  Manifest m;
  m.group = doc.at("group").get<std::string>();
  auto commands = string_list(doc, "commands");
  if (!commands) return std::unexpected(commands.error());
  for (const auto& c : *commands) {
    m.permissions["allow-" + hyphenated(c)].allow.push_back(c);
    m.permissions["deny-" + hyphenated(c)].deny.push_back(c);
  }
  auto defaults = string_list(doc, "default");
  if (!defaults) return std::unexpected(defaults.error());
  m.default_set = std::move(*defaults);
  if (doc.contains("permissions")) {
    for (const auto& [name, body] : doc.at("permissions").items()) {
      Permission p;
      if (body.contains("commands")) {
        auto allow = string_list(body.at("commands"), "allow");
        auto deny = string_list(body.at("commands"), "deny");
        if (!allow || !deny) return fail(fmt::format("permission `{}` has malformed commands", name));
        p.allow = std::move(*allow);
        p.deny = std::move(*deny);
      }
      if (body.contains("scope")) {
        auto scope = parse_scope(body.at("scope"));
        if (!scope) return std::unexpected(scope.error());
        p.scope = std::move(*scope);
      }
      m.permissions[name] = std::move(p);
    }
  }
  return m;
}

Result<Capability> parse_capability(const json& doc) {
  if (!doc.is_object()) return fail("a capability is not an object");
  Capability c;
  c.identifier = doc.value("identifier", "");
  c.local = doc.value("local", true);
  c.remote_url_pattern = doc.value("remote", "");
  auto windows = string_list(doc, "windows");
  auto webviews = string_list(doc, "webviews");
  auto permissions = string_list(doc, "permissions");
  if (!windows || !webviews || !permissions) return fail(fmt::format("capability `{}` is malformed", c.identifier));
  c.windows = std::move(*windows);
  c.webviews = std::move(*webviews);
  c.permissions = std::move(*permissions);
  return c;
}

Result<ManifestSet> load_manifests(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(dir, ec)) {
    if (item.path().extension() == ".json") files.push_back(item.path());
  }
  if (ec) return fail(fmt::format("cannot list {}: {}", dir.string(), ec.message()));
  std::ranges::sort(files);
  ManifestSet set;
  for (const auto& file : files) {
    auto doc = read_json_file(file);
    if (!doc) return std::unexpected(doc.error());
    auto manifest = parse_manifest(*doc);
    if (!manifest) return fail(fmt::format("{}: {}", file.string(), manifest.error().message));
    auto group = manifest->group;
    if (!set.emplace(group, std::move(*manifest)).second) return fail(fmt::format("group `{}` given twice", group));
  }
  return set;
}

Result<Capability> load_capability(const std::filesystem::path& file) {
  auto doc = read_json_file(file);
  if (!doc) return std::unexpected(doc.error());
  return parse_capability(*doc);
}

Result<AccessTableData> resolve_access_table(const ManifestSet& manifests, std::span<const Capability> capabilities) {
  AccessTableData out;
  Resolver resolver(manifests, out);
  for (const auto& cap : capabilities) {
    if (auto s = resolver.add(cap); !s)
      return fail(fmt::format("capability `{}`: {}", cap.identifier, s.error().message));
  }
  return out;
}

std::string access_table_source(const AccessTableData& data, std::string_view function_name) {
  std::string out = fmt::format(
      "// Generated from the permission manifests and capabilities. Do not edit.\n"
      "#include \"framework/acl/access_table.hpp\"\n\n"
      "namespace parlavo::fw {{\n\n"
      "AccessTableData {}();\n\n"
      "AccessTableData {}() {{\n"
      "  using nlohmann::json;\n"
      "  AccessTableData d;\n",
      function_name, function_name);
  out += fmt::format("  d.check_app_commands = {};\n", data.check_app_commands ? "true" : "false");
  out += table_source("grants", data.grants);
  out += table_source("denies", data.denies);
  for (const auto& [ref, scope] : data.command_scopes) {
    out += fmt::format("  d.command_scopes[{}u] = ScopeValues{{{}, {}}};\n", ref, values_source(scope.allow),
                       values_source(scope.deny));
  }
  for (const auto& [name, scope] : data.global_scopes) {
    out += fmt::format("  d.global_scopes[{}] = ScopeValues{{{}, {}}};\n", cpp_string(name), values_source(scope.allow),
                       values_source(scope.deny));
  }
  for (const auto& [label, names] : data.app_commands) {
    out += fmt::format("  d.app_commands[{}] = {};\n", cpp_string(label), strings_source(names));
  }
  out += "  return d;\n}\n\n}  // namespace parlavo::fw\n";
  return out;
}

}  // namespace parlavo::fw
