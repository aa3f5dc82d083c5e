#pragma once
// minisign signatures checked with libsodium: the key id must match, the
// signature must hold over the file (Ed25519 over its bytes for "Ed", over
// its BLAKE2b-512 for "ED"), and the global signature must hold over the
// signature and the trusted comment, so the comment cannot be swapped.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace parlavo::updater {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// A public-key file's text, or the Base64 of that text (the form the
// release configuration carries).
Result<MinisignKey> parse_public_key(std::string_view text);

// Checks `file` against a signature file's text (or the Base64 of it);
// the trusted comment (after "trusted comment: ") when everything holds.
Result<std::string> verify_file(const std::filesystem::path& file, std::string_view signature, const MinisignKey& key);

// The tab-separated "name:value" fields of a trusted comment; "" when absent.
std::string comment_field(std::string_view comment, std::string_view name);

}  // namespace parlavo::updater
