/*
 * Decides whether a caller may run a command, from tables of grants and denies keyed by command.
 * Building the table compiles the label and remote URL patterns once; admit then looks up the key
 * and tests the compiled patterns against the caller. For plugin commands a matching deny wins
 * over a grant, and without a matching grant the command is refused. The compiled tables and the
 * results of admit point into data_, so it must stay unchanged while they are in use.
 */
#include "framework/acl/access_table.hpp"

#include <fmt/format.h>

namespace parlavo::fw {

bool GlobPattern::matches(std::string_view text) const {
  // Iterative matcher with one backtrack point for the last '*'.
  std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern_.size() && (pattern_[p] == '?' || pattern_[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern_.size() && pattern_[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string::npos) {
      // Lets the last '*' take one byte more and tries again. Pattern "a*b" on "aab": '*' first
      // takes nothing, 'b' fails against the second 'a', so '*' takes that 'a' and 'b' then
      // matches the end.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern_.size() && pattern_[p] == '*') ++p;
  return p == pattern_.size();
}

std::string_view plugin_of_key(std::string_view key) {
  if (!key.starts_with(kPluginPrefix)) return {};
  key.remove_prefix(kPluginPrefix.size());
  // Without a '|' find gives npos, and the whole rest is the name.
  return key.substr(0, key.find('|'));
}

AccessTable::AccessTable(AccessTableData data)
    : data_(std::move(data)), compiled_grants_(compile(data_.grants)), compiled_denies_(compile(data_.denies)) {}

// Every pattern is compiled here, once; admission compiles nothing.
AccessTable::CompiledTable AccessTable::compile(const std::map<std::string, std::vector<GrantEntry>>& table) {
  CompiledTable out;
  for (const auto& [key, entries] : table) {
    // compiled[i] belongs to (*entries)[i]; matching relies on this pairing.
    CompiledKey k{&entries, {}};
    for (const auto& entry : entries) {
      CompiledEntry c;
      for (const auto& w : entry.windows) c.windows.emplace_back(w);
      for (const auto& w : entry.webviews) c.webviews.emplace_back(w);
      if (entry.context == PageContext::Remote) c.remote_url.emplace(entry.remote_url_pattern);
      k.compiled.push_back(std::move(c));
    }
    out.emplace(key, std::move(k));
  }
  return out;
}

std::size_t AccessTable::pattern_count() const {
  std::size_t n = 0;
  for (const auto* table : {&compiled_grants_, &compiled_denies_}) {
    for (const auto& [key, entries] : *table) {
      for (const auto& e : entries.compiled) n += e.windows.size() + e.webviews.size() + (e.remote_url ? 1 : 0);
    }
  }
  return n;
}

bool AccessTable::entry_matches(const GrantEntry& entry, const CompiledEntry& compiled, const CallerContext& caller) {
  // Local entries serve local pages only; remote ones need a page URL that fits the pattern
  // compile has set for Remote entries.
  if (entry.context == PageContext::Local) {
    if (!caller.local_origin) return false;
  } else if (caller.local_origin || !compiled.remote_url->matches(caller.page_url)) {
    return false;
  }
  // One fitting webview or window label is enough; an entry with neither kind of pattern matches
  // no caller.
  for (const auto& p : compiled.webviews) {
    if (p.matches(caller.webview_label)) return true;
  }
  for (const auto& p : compiled.windows) {
    if (p.matches(caller.window_label)) return true;
  }
  return false;
}

std::vector<const GrantEntry*> AccessTable::matching(const CompiledKey& key, const CallerContext& caller) {
  std::vector<const GrantEntry*> out;
  for (std::size_t i = 0; i < key.compiled.size(); ++i) {
    if (entry_matches((*key.entries)[i], key.compiled[i], caller)) out.push_back(&(*key.entries)[i]);
  }
  return out;
}

Result<AccessTable::Admission> AccessTable::admit(std::string_view key, const CallerContext& caller) const {
  const auto refuse = [&] { return fail(fmt::format("Command {} not allowed by ACL", key)); };
  if (!key.starts_with(kPluginPrefix)) {
    // With the check off, application commands pass whatever the window and origin.
    if (!data_.check_app_commands) return Admission{};
    const auto it = data_.app_commands.find(caller.window_label);
    if (!caller.local_origin || it == data_.app_commands.end()) return refuse();
    for (const auto& name : it->second) {
      if (name == key) return Admission{};
    }
    return refuse();
  }
  if (const auto deny = compiled_denies_.find(key); deny != compiled_denies_.end()) {
    if (!matching(deny->second, caller).empty()) return refuse();
  }
  const auto grant = compiled_grants_.find(key);
  if (grant == compiled_grants_.end()) return refuse();
  Admission admission{matching(grant->second, caller), nullptr};
  if (admission.entries.empty()) return refuse();
  const auto scope = data_.global_scopes.find(plugin_of_key(key));
  // The pointer stays null when the plugin has no global scope.
  if (scope != data_.global_scopes.end()) admission.global_scope = &scope->second;
  return admission;
}

}  // namespace parlavo::fw
