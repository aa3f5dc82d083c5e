/*
 * Hands addresses and paths to the platform launcher, failing with a message when there is none. A
 * page's address first has to pass the scope check, which folds the scheme on both sides and
 * matches the rest as a glob; it then takes the same route as a core call.
 */
#include "framework/services/opener.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace parlavo::fw {

namespace {

// The scheme (up to the first ':') in lower case, the rest as it is.
std::string fold_scheme(std::string_view text) {
  std::string out(text);
  const auto colon = out.find(':');
  const auto end = colon == std::string::npos ? 0 : colon;
  std::transform(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(end), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool any_matches(const std::vector<nlohmann::json>& values, const std::string& url) {
  for (const auto& v : values) {
    // Values of another shape are skipped, so they neither allow nor deny.
    if (!v.is_object() || !v.contains("url") || !v["url"].is_string()) continue;
    if (GlobPattern(fold_scheme(v["url"].get<std::string>())).matches(url)) return true;
  }
  return false;
}

}  // namespace

bool url_in_scope(std::string_view url, const ScopeValues& scope) {
  const auto folded = fold_scheme(url);
  // A deny match wins over an allow match, and an empty allow list refuses every address.
  return !any_matches(scope.deny, folded) && any_matches(scope.allow, folded);
}

Status Opener::open_url(std::string_view url) {
  if (!launcher_) return fail("opening addresses is not available");
  return launcher_->open_uri(std::string(url));
}

Status Opener::open_path(const std::filesystem::path& path) {
  if (!launcher_) return fail("opening files is not available");
  return launcher_->open_path(path);
}

Status Opener::reveal(const std::filesystem::path& path) {
  if (!launcher_) return fail("revealing files is not available");
  return launcher_->reveal(path);
}

Status Opener::open_url_from_page(std::string_view url, const ScopeValues* scope) {
  if (!scope || !url_in_scope(url, *scope)) return fail(fmt::format("Not allowed to open url {}", url));
  return open_url(url);
}

}  // namespace parlavo::fw
