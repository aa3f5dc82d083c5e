#pragma once
// The embedded front end: every page file compressed with Brotli in a constant
// table keyed by its path ("/index.html", "/assets/main-….js"), plus the
// script hashes the page policy names.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlavo::fw {

struct AssetEntry {
  std::string_view key;                   // "/" before every path component
  std::span<const std::uint8_t> brotli;   // one complete Brotli stream
  std::string_view mime;                  // the Content-Type of its kind
};

class AssetTable {
 public:
  AssetTable() = default;
  // `script_hashes`: "'sha256-…'" of every script file in key order;
  // `page_hashes`: the hashes of each page's inline scripts.
  AssetTable(std::span<const AssetEntry> entries, std::vector<std::string> script_hashes,
             std::map<std::string, std::vector<std::string>, std::less<>> page_hashes);

  // The plain bytes, decompressed anew into a buffer of the caller's; nothing
  // for an unknown key or a stream that fails to decompress.
  std::optional<std::string> get(std::string_view key) const;
  const AssetEntry* find(std::string_view key) const;
  std::span<const AssetEntry> list() const { return entries_; }
  // The script hashes followed by the page's own inline-script hashes; for a
  // key that is not a page, the script hashes alone.
  std::vector<std::string> hashes(std::string_view page_key) const;

 private:
  std::span<const AssetEntry> entries_;
  std::vector<std::string> script_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_hashes_;
};

// Brotli decompression into a buffer that starts at the compressed size and
// grows as needed.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace parlavo::fw
