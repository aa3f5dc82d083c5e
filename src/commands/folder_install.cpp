// The application's folders and files as the settings pages show them: the
// data, log and recordings folders, opened in the file manager through the
// framework's opener, and the third-party notices. The log folder is the
// "logs" folder of the data directory, which in portable mode is the
// portable data directory.

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "commands/answer.hpp"
#include "commands/binding.hpp"
#include "commands/install.hpp"
#include "framework/services/opener.hpp"
#include "runtime/resources.hpp"
#include "settings/settings_store.hpp"
#include "text/utf8.hpp"

namespace parlavo::commands {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoticesFile = "THIRD-PARTY-NOTICES.md";

// The data directory, or why it is not known.
Answer<fs::path> data_dir_or_cause(CommandContext& c) {
  const auto store = c.app.state().try_get<settings::SettingsStore>();
  if (!store) return std::unexpected("the settings store is not available");
  const auto& dir = store->app_data_dir();
  if (!dir) return std::unexpected(dir.error().message);
  return *dir;
}

Answer<fs::path> app_data_dir(CommandContext& c) {
  auto dir = data_dir_or_cause(c);
  if (!dir) return std::unexpected(fmt::format("Failed to get app data directory: {}", dir.error()));
  return dir;
}

Answer<fs::path> log_dir(CommandContext& c) {
  auto dir = data_dir_or_cause(c);
  if (!dir) return std::unexpected(fmt::format("Failed to get log directory: {}", dir.error()));
  return *dir / "logs";
}

// Opens `folder` in the file manager; `what` names it in the failure.
Answer<Null> open_folder(CommandContext& c, const Answer<fs::path>& folder, std::string_view what) {
  if (!folder) return std::unexpected(folder.error());
  auto opener = fw::state_arg<fw::Opener>(c.app.state(), "opener", c.command);
  if (!opener) return std::unexpected(opener.error().message);
  const auto opened = (*opener)->open_path(*folder);
  if (!opened) return std::unexpected(fmt::format("Failed to open {}: {}", what, opened.error().message));
  return Null{};
}

// The path in quotes, with quotes and backslashes escaped, as log lines show
// paths.
std::string quoted(const fs::path& path) {
  std::string out = "\"";
  for (const char ch : path.string()) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

Answer<std::string> third_party_notices() {
  const auto path = resolve_resource(kNoticesFile);
  if (!path) {
    return std::unexpected(fmt::format("Failed to resolve the third-party notices file: no resource folder holds {}",
                                       kNoticesFile));
  }
  std::ifstream in(*path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in || in.bad()) {
    return std::unexpected(
        fmt::format("Failed to read the third-party notices file {}: the file could not be read", quoted(*path)));
  }
  auto text = std::move(content).str();
  if (!text::is_valid_utf8(text)) {
    return std::unexpected(fmt::format(
        "Failed to read the third-party notices file {}: stream did not contain valid UTF-8", quoted(*path)));
  }
  return text;
}

}  // namespace

void install_folder_commands(Dispatcher& d) {
  PARLAVO_BIND(d, get_log_dir_path, [](CommandContext& c) -> Answer<std::string> {
    auto dir = log_dir(c);
    if (!dir) return std::unexpected(dir.error());
    return dir->string();
  });
  PARLAVO_BIND(d, open_app_data_dir,
               [](CommandContext& c) { return open_folder(c, app_data_dir(c), "app data directory"); });
  PARLAVO_BIND(d, open_log_dir, [](CommandContext& c) { return open_folder(c, log_dir(c), "log directory"); });
  PARLAVO_BIND(d, open_recordings_folder, [](CommandContext& c) {
    auto data = app_data_dir(c);
    return open_folder(c, data ? Answer<fs::path>(*data / "recordings") : data, "recordings folder");
  });
  PARLAVO_BIND(d, get_third_party_notices, [](CommandContext&) { return third_party_notices(); });
}

}  // namespace parlavo::commands
