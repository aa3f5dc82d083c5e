/*
 * Parses minisign key and signature texts and checks a package against them. Both kinds of text go
 * the same way: file_text undoes an outer Base64 layer, lines_of splits the result, and
 * base64_decode unpacks the binary line, whose length is checked before its offsets are used.
 * verify_file checks the file first and the comment second, and returns the comment only when both
 * hold; comment_field picks single values out of such a comment.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

namespace parlavo::updater {

namespace {

constexpr std::string_view kCommentPrefix = "trusted comment: ";

// Gives nullopt unless the whole text is Base64, white space aside. With an end pointer
// sodium_base642bin stops at a foreign character without an error, so end is compared with the end
// of the text. Decoding never lengthens the data, so text.size() bytes are enough.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The file's text: given as it is, or Base64 of it.
std::string file_text(std::string_view given) {
  if (given.starts_with("untrusted comment:")) return std::string(given);
  if (auto decoded = base64_decode(given)) return std::string(decoded->begin(), decoded->end());
  // Text in neither form goes on as it is, for the caller's line checks to judge.
  return std::string(given);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto line = text.substr(start, end - start);
    // Without this a CRLF file would add a '\r' to the comment, and its signature would no longer
    // match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

Result<std::array<std::uint8_t, crypto_generichash_BYTES_MAX>> blake2b_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read the package");
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read comes up short and ends the loop, yet its bytes still count: a file of 100000
    // bytes is hashed as 65536 and then 34464.
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

// The "Ed" form signs the bytes themselves and the check takes them as one buffer, so the whole
// package is held in memory.
Result<std::vector<std::uint8_t>> whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read the package");
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Result<MinisignKey> parse_public_key(std::string_view text) {
  if (sodium_init() < 0) return fail("libsodium cannot start");
  const auto lines = lines_of(file_text(text));
  if (lines.size() < 2) return fail("the public key is not a minisign public-key file");
  const auto raw = base64_decode(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2 and
  // 10 below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail("the public key is not a minisign Ed25519 key");
  }
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
  return key;
}

Result<std::string> verify_file(const std::filesystem::path& file, std::string_view signature, const MinisignKey& key) {
  if (sodium_init() < 0) return fail("libsodium cannot start");
  const auto lines = lines_of(file_text(signature));
  if (lines.size() < 4 || !lines[2].starts_with(kCommentPrefix)) return fail("the signature is not a minisign signature");
  const auto raw = base64_decode(lines[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, which starts at
  // offset 10.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E') return fail("the signature is not a minisign signature");
  const bool prehashed = (*raw)[1] == 'D';
  if (!prehashed && (*raw)[1] != 'd') return fail("the signature's algorithm is unknown");
  // The id proves nothing; it gives a clearer error than the failed signature check that a
  // different key would lead to.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), raw->begin() + 2)) {
    return fail("the signature was made with another key");
  }
  const std::uint8_t* sig = raw->data() + 10;
  std::vector<std::uint8_t> message;
  if (prehashed) {
    auto hash = blake2b_of(file);
    if (!hash) return std::unexpected(hash.error());
    message.assign(hash->begin(), hash->end());
  } else {
    auto bytes = whole_file(file);
    if (!bytes) return std::unexpected(bytes.error());
    message = std::move(*bytes);
  }
  if (crypto_sign_verify_detached(sig, message.data(), message.size(), key.public_key.data()) != 0) {
    return fail("the signature does not match the package");
  }
  const std::string comment = lines[2].substr(kCommentPrefix.size());
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("the signature's global signature is missing");
  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // so a comment of 20 bytes makes a message of 84.
  std::vector<std::uint8_t> signed_comment(sig, sig + 64);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.public_key.data()) != 0) {
    return fail("the trusted comment's signature does not match");
  }
  return comment;
}

// The first matching field wins, and the colon must follow the name directly, so "file" does not
// match "filename:x". The value runs to the next tab and may hold colons: "file:a:b" gives "a:b".
// An empty value looks the same as an absent field.
std::string comment_field(std::string_view comment, std::string_view name) {
  std::size_t start = 0;
  while (start <= comment.size()) {
    auto end = comment.find('\t', start);
    if (end == std::string_view::npos) end = comment.size();
    const auto field = comment.substr(start, end - start);
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
      return std::string(field.substr(name.size() + 1));
    }
    start = end + 1;
  }
  return {};
}

}  // namespace parlavo::updater
