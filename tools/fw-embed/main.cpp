// fw-embed: turns the application configuration and its front-end folder into
// the C++ source of the embedded context. Run by parlavo_fw_embed() at build
// time; prints one line per embedded file.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "framework/embed/app_config_json.hpp"
#include "framework/embed/front_end.hpp"
#include "framework/embed/generate.hpp"

namespace {

namespace embed = parlavo::fw::embed;

// Written beside the target and renamed over it, so an interrupted build
// never leaves half a source file that looks up to date.
bool write_file(const std::filesystem::path& path, const std::string& text) {
  const auto temporary = std::filesystem::path(path.string() + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Embeds the front end and the application configuration as C++"};
  std::filesystem::path config_path, dist, out;
  embed::GeneratedNames names{"parlavo::app", "embedded_context.hpp"};
  app.add_option("--config", config_path, "the application configuration (app-config.json)")->required();
  app.add_option("--dist", dist, "the front-end folder (default: the one the configuration names)");
  app.add_option("--namespace", names.name_space, "namespace of the generated embedded_context()");
  app.add_option("--header", names.header, "how the generated source includes its header");
  app.add_option("--out", out, "folder for embedded_context.cpp and embedded_context.hpp")->required();
  bool list = false;
  app.add_flag("--list", list, "print each embedded file with its type and its plain and compressed sizes");
  CLI11_PARSE(app, argc, argv);

  auto config = embed::load_app_config(config_path);
  if (!config) {
    std::cerr << "fw-embed: " << config.error().message << "\n";
    return 1;
  }
  if (dist.empty()) dist = config->frontend_dist;
  auto front_end = embed::collect_front_end(dist);
  if (!front_end) {
    std::cerr << "fw-embed: " << front_end.error().message << "\n";
    return 1;
  }

  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (!write_file(out / "embedded_context.hpp", embed::generate_header(names)) ||
      !write_file(out / "embedded_context.cpp", embed::generate_source(names, config->config, *front_end))) {
    std::cerr << "fw-embed: cannot write into " << out << "\n";
    return 1;
  }
  // The build runs this on every front-end change; its output stays quiet.
  if (!list) return 0;
  for (const auto& file : front_end->files) {
    std::cout << file.key << " " << file.mime << " " << file.plain.size() << " -> " << file.brotli.size() << "\n";
  }
  return 0;
}
