#pragma once
// Build-time side of the embedded front end: the files of the front-end
// folder, compressed, with their content types and the script hashes the page
// policy names.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::fw::embed {

struct FrontEndFile {
  std::string key;  // "/assets/main-….js"
  std::string mime;
  std::string plain;
  std::vector<std::uint8_t> brotli;
};

struct FrontEnd {
  std::vector<FrontEndFile> files;  // in key order
  std::vector<std::string> script_hashes;  // one per ".js" file, in key order
  std::map<std::string, std::vector<std::string>> page_hashes;  // per ".html" page: its inline scripts
};

// Every file below `folder`, keyed by its relative path.
Result<FrontEnd> collect_front_end(const std::filesystem::path& folder);

// "'sha256-<base64 of the SHA-256 digest>'", a policy source.
Result<std::string> sha256_source(std::string_view bytes);

// The bodies of the inline <script> elements of a page (those without "src").
std::vector<std::string> inline_scripts(std::string_view html);

std::string mime_for_key(std::string_view key);

Result<std::vector<std::uint8_t>> brotli_compress(std::string_view plain);

}  // namespace parlavo::fw::embed
