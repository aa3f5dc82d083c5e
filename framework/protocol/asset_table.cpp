/*
 * Looks up embedded files by key and unpacks them on request. get() goes through find() to a table
 * entry and hands its compressed bytes to brotli_decompress, so each call produces a fresh string
 * and leaves the table untouched. hashes() joins the shared script hashes with those of one page.
 */
#include "framework/protocol/asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

namespace parlavo::fw {

AssetTable::AssetTable(std::span<const AssetEntry> entries, std::vector<std::string> script_hashes,
                       std::map<std::string, std::vector<std::string>, std::less<>> page_hashes)
    : entries_(entries), script_hashes_(std::move(script_hashes)), page_hashes_(std::move(page_hashes)) {}

// A linear scan that returns the first entry whose key matches exactly. The pointer leads into the
// array behind the span, so it stays usable as long as that array does.
const AssetEntry* AssetTable::find(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const auto* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->brotli);
}

std::vector<std::string> AssetTable::hashes(std::string_view page_key) const {
  auto out = script_hashes_;
  if (const auto page = page_hashes_.find(page_key); page != page_hashes_.end()) {
    out.insert(out.end(), page->second.begin(), page->second.end());
  }
  return out;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;

  // At least 64 bytes, so that doubling has something to grow from even when the input is empty.
  std::string out(std::max<std::size_t>(compressed.size(), 64), '\0');
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::size_t written = 0;
  for (;;) {
    std::size_t available_out = out.size() - written;
    // Taken anew on every pass, because the resize below may move the buffer.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    const auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out,
                                                      &next_out, nullptr);
    // The decoder lowers available_out by what it wrote. With 64 bytes of room and 10 left over,
    // 54 are written.
    written = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;  // bytes after the end of the stream
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Input position and decoder state carry over, so decoding resumes where the full buffer
        // stopped it.
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated stream
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace parlavo::fw
