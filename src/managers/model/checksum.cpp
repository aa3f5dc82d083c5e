/*
 * Fetches and reads a published SHA-256 and checks a downloaded file against an expected one.
 * fetch_tier_checksum collects the small answer in a SmallBody and lets parse_checksum_text take
 * the checksum out of it; verify_sha256 hashes the file through sha256_file and deletes it when it
 * does not match. The parser and hex_of both give lower-case hex, which the exact comparison in
 * verify_sha256 depends on.
 */
#include "managers/model/checksum.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <openssl/evp.h>

#include "http/fetch.hpp"
#include "managers/model/log_targets.hpp"
#include "text/unicode.hpp"

namespace parlavo::model {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Collects a small text body; a larger one stops the transfer.
class SmallBody final : public http::ResponseHandler {
 public:
  explicit SmallBody(std::size_t limit) : limit_(limit) {}

  bool on_head(const http::ResponseHead& head) override {
    status_ = head.status;
    // The status is stored before a head outside 200 to 299 is refused, so that the caller can
    // still log it.
    return head.status >= 200 && head.status <= 299;
  }
  bool on_body(std::span<const char> piece) override {
    // The size is checked before appending, so text_ never grows beyond the limit; a body of
    // exactly that size still fits.
    if (text_.size() + piece.size() > limit_) {
      too_large_ = true;
      return false;
    }
    text_.append(piece.data(), piece.size());
    return true;
  }

  long status() const { return status_; }
  bool too_large() const { return too_large_; }
  const std::string& text() const { return text_; }

 private:
  std::size_t limit_;
  long status_ = 0;
  bool too_large_ = false;
  std::string text_;
};

std::string hex_of(const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // The high half comes first: 0xAF becomes "af".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace

std::string_view to_text(ChecksumFailure failure) {
  return failure == ChecksumFailure::Unreachable ? "checksum_unreachable" : "checksum_unreadable";
}

// Only the first word counts, so a file name after the checksum does no harm. It must be exactly
// 64 hex digits; capitals are lowered.
std::optional<std::string> parse_checksum_text(std::string_view text) {
  const auto words = text::split_white_space(text);
  if (words.empty()) return std::nullopt;
  const auto word = words.front();
  if (word.size() != 64) return std::nullopt;
  std::string checksum;
  for (char c : word) {
    if (!is_hex_digit(c)) return std::nullopt;
    checksum.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return checksum;
}

std::expected<std::string, ChecksumFailure> fetch_tier_checksum(const ChecksumFetch& fetch) {
  http::FetchOptions options;
  options.total_timeout = fetch.timeout;
  options.allow_loopback_http = fetch.allow_loopback_http;
  // The transfer gets the shared flag itself, so a cancel() made while it runs is seen.
  if (fetch.cancel) options.cancel = fetch.cancel->flag();
  SmallBody body(fetch.max_bytes);
  const auto outcome = http::fetch(fetch.address, options, body);
  if (!outcome) {
    tier_log()->warn("recognition tier '{}': the checksum could not be fetched (timeout: {})", fetch.tier_id,
                     outcome.error().timed_out);
    return std::unexpected(ChecksumFailure::Unreachable);
  }
  // A cancelled fetch gives the same failure as an unreachable one, but without a warning in the
  // log.
  if (*outcome == http::FetchEnd::Cancelled) return std::unexpected(ChecksumFailure::Unreachable);
  // A status of 0, meaning no head arrived, ends here as well.
  if (body.status() < 200 || body.status() > 299) {
    tier_log()->warn("recognition tier '{}': the checksum answered {}", fetch.tier_id, body.status());
    return std::unexpected(ChecksumFailure::Unreachable);
  }
  if (body.too_large()) {
    tier_log()->warn("recognition tier '{}': the checksum could not be read", fetch.tier_id);
    return std::unexpected(ChecksumFailure::Unreachable);
  }
  auto checksum = parse_checksum_text(body.text());
  if (!checksum) {
    tier_log()->warn("recognition tier '{}': the checksum file holds no checksum", fetch.tier_id);
    return std::unexpected(ChecksumFailure::Unreadable);
  }
  return *checksum;
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  // The smart pointer frees the context on each return below.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return fail("SHA-256 is not available");
  }
  std::vector<char> block(65536);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read usually comes up short and sets the end-of-file state, yet its bytes still
    // belong to the hash, so the count is used before the loop tests the stream again.
    const auto count = in.gcount();
    if (count > 0) EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(count));
    if (in.bad()) return fail(std::strerror(errno));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  // SHA-256 gives 32 bytes, hence 64 characters.
  return hex_of(digest.data(), length);
}

Status verify_sha256(const std::filesystem::path& partial, const std::optional<std::string>& expected,
                     std::string_view model_id) {
  // Without an expected checksum the file is neither read nor removed.
  if (!expected) return {};
  std::error_code ignored;
  const auto computed = sha256_file(partial);
  if (!computed) {
    // The error code overload does not throw on a failed removal, so the caller still gets the
    // message about the verification.
    std::filesystem::remove(partial, ignored);
    return fail("Failed to verify download for model " + std::string(model_id) + ": " + computed.error().message +
                ". Please retry.");
  }
  if (*computed == *expected) {
    manager_log()->info("SHA256 verified for model {}", model_id);
    return {};
  }
  manager_log()->warn("SHA256 mismatch for model {}: expected {}, got {}", model_id, *expected, *computed);
  std::filesystem::remove(partial, ignored);
  return fail("Download verification failed for model " + std::string(model_id) + ": file is corrupt. Please retry.");
}

}  // namespace parlavo::model
