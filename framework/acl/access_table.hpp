#pragma once
// The per-window access table of the framework's own commands
// ("plugin:<group>|<command>"), built once from the resolved grants and
// consulted on every page call.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/types.hpp"
#include "runtime/error.hpp"
#include "runtime/json.hpp"

namespace parlavo::fw {

enum class PageContext { Local, Remote };

// One way in which a window obtained a command.
struct GrantEntry {
  std::optional<std::uint32_t> scope_ref;
  std::vector<std::string> windows;   // glob patterns on the calling window's label
  std::vector<std::string> webviews;  // glob patterns on the calling web view's label
  PageContext context = PageContext::Local;
  std::string remote_url_pattern;  // only for PageContext::Remote
  bool operator==(const GrantEntry&) const = default;
};

struct ScopeValues {
  std::vector<nlohmann::json> allow, deny;
  bool operator==(const ScopeValues&) const = default;
};

// The table as data: what the resolver produces and the generated source
// rebuilds.
struct AccessTableData {
  bool check_app_commands = false;  // program commands are not checked: every window may call them
  std::map<std::string, std::vector<GrantEntry>> grants, denies;
  std::map<std::uint32_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues, std::less<>> global_scopes;  // by plugin name
  // Program commands per window label; consulted only when check_app_commands is on.
  std::map<std::string, std::vector<std::string>> app_commands;
};

// Simple glob: '*' any run of characters, '?' one character.
class GlobPattern {
 public:
  explicit GlobPattern(std::string pattern) : pattern_(std::move(pattern)) {}
  bool matches(std::string_view text) const;

 private:
  std::string pattern_;
};

inline constexpr std::string_view kPluginPrefix = "plugin:";

class AccessTable {
 public:
  explicit AccessTable(AccessTableData data);
  // The compiled patterns point into the table's own data.
  AccessTable(const AccessTable&) = delete;
  AccessTable& operator=(const AccessTable&) = delete;

  struct Admission {
    std::vector<const GrantEntry*> entries;  // the matching entries, in table order
    const ScopeValues* global_scope = nullptr;
  };

  // Admits or refuses a call by its command key. Refusal text:
  // "Command {key} not allowed by ACL".
  Result<Admission> admit(std::string_view key, const CallerContext& caller) const;

  const AccessTableData& data() const { return data_; }
  std::size_t pattern_count() const;

 private:
  struct CompiledEntry {
    std::vector<GlobPattern> windows, webviews;
    std::optional<GlobPattern> remote_url;
  };
  struct CompiledKey {
    const std::vector<GrantEntry>* entries;
    std::vector<CompiledEntry> compiled;
  };
  using CompiledTable = std::map<std::string, CompiledKey, std::less<>>;
  static CompiledTable compile(const std::map<std::string, std::vector<GrantEntry>>& table);
  static bool entry_matches(const GrantEntry& entry, const CompiledEntry& compiled, const CallerContext& caller);
  static std::vector<const GrantEntry*> matching(const CompiledKey& key, const CallerContext& caller);

  AccessTableData data_;
  CompiledTable compiled_grants_, compiled_denies_;
};

// The plugin name of a command key: "plugin:opener|open_url" → "opener".
std::string_view plugin_of_key(std::string_view key);

}  // namespace parlavo::fw
