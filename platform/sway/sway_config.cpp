/*
 * Works out which key starts a dictation by reading sway's configuration text line by line.
 * read_dictation_key fetches the loaded text over IPC and gives it to dictation_key_in, which runs
 * a ConfigReader over it and chooses among the bindings collected. The reader joins and flattens
 * lines, replaces variables, follows includes by calling itself, and keeps a bindsym only if
 * runs_the_toggle accepts its command. Variables and bindings gather in one reader across included
 * files, so the order of reading matters: a variable must be set before the line that uses it.
 */
#include "platform/sway/sway_config.hpp"

#include <glob.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/sway/sway_ipc.hpp"
#include "runtime/file_io.hpp"
#include "text/unicode.hpp"

namespace parlavo::platform::sway {
namespace {

// An include met at this depth is dropped, which ends the recursion when a file includes itself.
constexpr int kMaxIncludeDepth = 8;
constexpr std::string_view kProgram = "parlavo";
constexpr std::string_view kToggle = "--toggle-transcription";

using text::trim;

std::string lower(std::string_view name) { return text::to_lower(name); }

// Words as sway splits them: white space apart, quotes holding a word
// together (and dropped).
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (const char c : text) {
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) out.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(std::move(word));
  return out;
}

// The commands of a binding, split at `;` and `,` outside quotes.
std::vector<std::string_view> commands_of(std::string_view text) {
  std::vector<std::string_view> out;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';' || c == ',') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The text after the last separator is a command as well, so the result has at least one piece.
  // `exec a; mode default` gives `exec a` and ` mode default`, with quotes and spaces left for
  // words() to handle.
  out.push_back(text.substr(start));
  return out;
}

// True if one of the commands is an exec of the program with the toggle flag among its arguments.
// `exec --no-startup-id /usr/bin/parlavo --toggle-transcription` loses its first two words, the
// path's file name matches kProgram, and the flag is found after it.
bool runs_the_toggle(std::string_view commands) {
  for (const auto command : commands_of(commands)) {
    auto argv = words(command);
    if (argv.empty() || argv[0] != "exec") continue;
    argv.erase(argv.begin());
    if (!argv.empty() && argv[0] == "--no-startup-id") argv.erase(argv.begin());
    // sway hands the rest to the shell: one quoted word is a whole command.
    if (argv.size() == 1) argv = words(argv[0]);
    if (argv.empty() || std::filesystem::path(argv[0]).filename() != kProgram) continue;
    if (std::find(argv.begin() + 1, argv.end(), kToggle) != argv.end()) return true;
  }
  return false;
}

// The same combination whatever the order of its modifiers.
std::string canonical(const std::string& keys) {
  std::vector<std::string> parts;
  std::stringstream in(keys);
  for (std::string part; std::getline(in, part, '+');) parts.push_back(part);
  // `super+shift+d` and `shift+super+d` both become `d+shift+super+`, a form meant for comparing
  // only.
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const auto& part : parts) out += part + "+";
  return out;
}

struct Binding {
  std::string keys;  // the bindings' notation
  bool release = false;
};

class ConfigReader {
 public:
  explicit ConfigReader(const IncludeReader& include) : include_(include) {}

  // Turns nested blocks into flat lines by putting the open block's prefix before the line. Inside
  // `bindsym {`, the line `Mod4+d exec parlavo` becomes `bindsym Mod4+d exec parlavo`; inside
  // `mode resize {` a binding starts with `mode resize`, so one_line does not take it for a
  // default-mode binding. `blocks` and `pending` are local, so an included file begins outside any
  // block.
  void read(std::string_view text, int depth) {
    std::vector<std::string> blocks;  // the prefixes of the open `name {` blocks
    std::string pending;              // a line continued with a backslash
    std::size_t start = 0;
    // `<=` gives one last pass with an empty line when the text ends in a newline, which also
    // flushes a line continued just before it.
    while (start <= text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view raw = text.substr(start, end - start);
      start = end + 1;
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      if (!raw.empty() && raw.back() == '\\') {
        pending += raw.substr(0, raw.size() - 1);
        continue;
      }
      std::string joined = pending + std::string(raw);
      pending.clear();
      const auto line = trim(joined);
      if (line.empty() || line.front() == '#') continue;
      if (line == "}") {
        if (!blocks.empty()) blocks.pop_back();
        continue;
      }
      std::string full = blocks.empty() ? std::string(line) : blocks.back() + " " + std::string(line);
      if (full.back() == '{') {
        blocks.push_back(std::string(trim(std::string_view(full).substr(0, full.size() - 1))));
        continue;
      }
      one_line(full, depth);
    }
  }

  const std::vector<Binding>& bindings() const { return bindings_; }

 private:
  std::string replaced(const std::string& line) const {
    std::string out = line;
    // The longest name first, so that $mod does not eat $modkey.
    std::vector<std::pair<std::string, std::string>> sorted(variables_.begin(), variables_.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [name, value] : sorted) {
      // The search goes on after the inserted value, so a value that contains its own name cannot
      // loop for ever.
      for (auto at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size())) {
        out.replace(at, name.size(), value);
      }
    }
    return out;
  }

  void one_line(const std::string& line, int depth) {
    const auto head = words(line);
    if (head.empty()) return;
    if (head[0] == "set" && head.size() >= 3 && head[1].starts_with('$')) {
      const auto after_name = line.find(head[1]) + head[1].size();
      // The value is expanded now, with the variables known so far, and kept as raw text with its
      // quotes. After `set $mod Mod4`, `set $key $mod+d` stores `Mod4+d`, and changing $mod later
      // leaves $key as it is.
      variables_[head[1]] = replaced(std::string(trim(std::string_view(line).substr(after_name))));
      return;
    }
    std::string expanded = replaced(line);
    std::string_view rest = trim(expanded);
    // A binding inside `mode default { … }` is one of the default mode.
    if (const auto tokens = words(rest); tokens.size() > 2 && tokens[0] == "mode" && tokens[1] == "default") {
      rest = trim(rest.substr(rest.find("default") + std::string_view("default").size()));
      // With a quoted `default`, the cut above ends just before the closing quote, which is
      // dropped here.
      if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) rest = trim(rest.substr(1));
    }
    if (rest.starts_with("include ")) {
      if (depth >= kMaxIncludeDepth) return;
      for (const auto& contents : include_(std::string(trim(rest.substr(8))))) read(contents, depth + 1);
      return;
    }
    if (!rest.starts_with("bindsym ")) return;  // other modes, bindcode, anything else
    rest.remove_prefix(8);
    Binding binding;
    // Skips options until the key combination, noting --release on the way. From `--release
    // --locked Mod4+d exec parlavo --toggle-transcription` it takes release = true and keys
    // `super+d`, and leaves the exec command in `rest`. A line that ends before a command follows
    // is dropped.
    for (;;) {
      rest = trim(rest);
      const auto space = rest.find_first_of(" \t");
      if (space == std::string_view::npos) return;
      const auto word = rest.substr(0, space);
      rest.remove_prefix(space);
      if (word == "--release") {
        binding.release = true;
      } else if (!word.starts_with("--")) {
        binding.keys = binding_notation(word);
        break;
      }
    }
    if (runs_the_toggle(rest)) bindings_.push_back(std::move(binding));
  }

  const IncludeReader& include_;
  std::map<std::string, std::string> variables_;
  std::vector<Binding> bindings_;
};

// The names are in lower case because binding_notation looks them up through lower(). Left and
// right modifiers map to one name, so `Control_R` and `Ctrl` come out the same.
const std::map<std::string, std::string>& key_names() {
  static const std::map<std::string, std::string> names = {
      {"ctrl", "ctrl"},         {"control", "ctrl"},       {"control_l", "ctrl"},   {"control_r", "ctrl"},
      {"shift", "shift"},       {"shift_l", "shift"},      {"shift_r", "shift"},    {"mod1", "alt"},
      {"alt", "alt"},           {"alt_l", "alt"},          {"alt_r", "alt"},        {"mod4", "super"},
      {"super", "super"},       {"super_l", "super"},      {"super_r", "super"},    {"space", "space"},
      {"return", "enter"},      {"escape", "escape"},      {"tab", "tab"},          {"backspace", "backspace"},
      {"delete", "delete"},     {"insert", "insert"},      {"home", "home"},        {"end", "end"},
      {"prior", "pageup"},      {"page_up", "pageup"},     {"next", "pagedown"},    {"page_down", "pagedown"},
      {"up", "up"},             {"down", "down"},          {"left", "left"},        {"right", "right"},
      {"pause", "pause"},
  };
  return names;
}

std::string sway_config_folder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) return std::string(config) + "/sway";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/sway";
}

}  // namespace

std::string binding_notation(std::string_view sway_keys) {
  std::string out;
  std::size_t start = 0;
  while (start <= sway_keys.size()) {
    auto end = sway_keys.find('+', start);
    if (end == std::string_view::npos) end = sway_keys.size();
    const auto part = sway_keys.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    const auto known = key_names().find(lower(part));
    std::string name = known != key_names().end() ? known->second : std::string(part);
    // Letters and function keys as the bindings write them; other key names
    // (XF86AudioMicMute) keep their own spelling.
    const bool function_key = part.size() >= 2 && part.size() <= 3 && (part.front() == 'F' || part.front() == 'f') &&
                              std::all_of(part.begin() + 1, part.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Applies only to names missing from the table: `D` becomes `d` and `F12` becomes `f12`.
    if (known == key_names().end() && (part.size() == 1 || function_key)) name = lower(part);
    if (!out.empty()) out += '+';
    out += name;
  }
  return out;
}

std::optional<DictationKey> dictation_key_in(std::string_view config, const IncludeReader& include) {
  ConfigReader reader(include);
  reader.read(config, 0);
  const auto& found = reader.bindings();
  // Modifiers in another order still match: a press on `Mod4+Shift+d` pairs with a release on
  // `Shift+Mod4+d`.
  const auto has = [&](const std::string& keys, bool release) {
    return std::any_of(found.begin(), found.end(),
                       [&](const Binding& b) { return b.release == release && canonical(b.keys) == canonical(keys); });
  };
  // A key that runs it on press and on release is held; the first of those
  // wins, else the first binding at all.
  for (const auto& binding : found) {
    if (!binding.release && has(binding.keys, true)) return DictationKey{binding.keys, true};
  }
  if (found.empty()) return std::nullopt;
  // No key has both halves, so hold is false, even where the only binding is a --release one.
  return DictationKey{found.front().keys, false};
}

// A configuration file is a few KiB; one far larger is none.
constexpr std::uint64_t kMaxIncludedFileBytes = 4 * 1024 * 1024;

// Matches come in glob's sorted order, and files that cannot be read are left out. No match, or a
// failing glob, gives an empty list.
std::vector<std::string> read_included_files(const std::string& pattern) {
  std::string path = pattern;
  if (!path.empty() && path.front() != '/' && path.front() != '~') path = sway_config_folder() + "/" + path;
  glob_t matched{};
  std::vector<std::string> out;
  if (::glob(path.c_str(), GLOB_TILDE, nullptr, &matched) == 0) {
    for (std::size_t i = 0; i < matched.gl_pathc; ++i) {
      // A FIFO or a device among the matches would hold the page that asked.
      auto contents = runtime::read_regular_file(matched.gl_pathv[i], kMaxIncludedFileBytes);
      if (!contents) continue;
      out.push_back(std::move(*contents));
    }
  }
  ::globfree(&matched);
  return out;
}

Result<std::optional<DictationKey>> read_dictation_key(const std::string& socket) {
  auto ipc = SwayIpc::connect(socket);
  if (!ipc) return std::unexpected(ipc.error());
  // The pages ask for this on the main thread: a sway that does not answer
  // must not hold it up for long.
  timeval limit{.tv_sec = 1, .tv_usec = 0};
  (void)::setsockopt((*ipc)->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)::setsockopt((*ipc)->fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // The limits set above hold for each single send or recv; one that expires comes back as an
  // error from the request.
  auto reply = (*ipc)->request(IpcType::GetConfig);
  if (!reply) return std::unexpected(reply.error());
  // The object test must come first: operator[] with a string key throws on an array, while on an
  // object it adds a null for a missing key, which then fails is_string.
  if (!reply->is_object() || !(*reply)["config"].is_string()) return fail("sway's answer to GET_CONFIG has no configuration");
  return dictation_key_in((*reply)["config"].get<std::string>(), read_included_files);
}

}  // namespace parlavo::platform::sway
