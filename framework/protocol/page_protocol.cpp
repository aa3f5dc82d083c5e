/*
 * Answers a page request from the asset table. serve() turns the request path into a key, lookup()
 * tries that key and its fallbacks, and HTML pages then get fresh nonces in place of their
 * placeholders and a policy header naming the same numbers. The table is only read; the nonces go
 * into the response's own copy of the page.
 */
#include "framework/protocol/page_protocol.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "framework/protocol/nonce.hpp"
#include "framework/protocol/percent.hpp"
#include "runtime/log.hpp"

namespace parlavo::fw {
namespace {

const auto& protocol_log() {
  static const auto log = log::get("parlavo::framework::protocol");
  return log;
}

// Replaces every `placeholder` in `page` with a fresh nonce and returns them.
Result<std::vector<std::uint64_t>> fill_nonces(std::string& page, std::string_view placeholder) {
  // Each occurrence gets a number of its own. The search resumes behind the inserted digits, and a
  // failure midway leaves the page partly filled, so the caller must drop it.
  std::vector<std::uint64_t> nonces;
  for (auto at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, at)) {
    auto nonce = random_u64();
    if (!nonce) return std::unexpected(nonce.error());
    const auto text = std::to_string(*nonce);
    page.replace(at, placeholder.size(), text);
    at += text.size();
    nonces.push_back(*nonce);
  }
  return nonces;
}

HttpResponse error_response(int status, std::string text) {
  HttpResponse response;
  response.status = status;
  response.mime = "text/plain";
  response.body.emplace_back(std::move(text));
  return response;
}

}  // namespace

std::string asset_key_from_request_path(std::string_view raw_path) {
  // Cut before decoding, so an encoded "%3F" remains part of the path instead of starting a query.
  auto path = strip_query_and_fragment(raw_path);
  if (path.ends_with('/')) path.remove_suffix(1);
  auto decoded = percent_decode_lenient(path);
  if (decoded.empty()) decoded = "/index.html";
  for (auto& c : decoded) {
    if (c == '\\') c = '/';
  }
  // The key is "/" before each component: no empty components, no trailing "/".
  std::string key;
  std::size_t at = 0;
  // Rebuilds the path from its non-empty components. "//docs\guide/" becomes "/docs/guide", and a
  // path of slashes alone leaves the key empty and ends up at the index page.
  while (at < decoded.size()) {
    const auto end = std::min(decoded.find('/', at), decoded.size());
    if (end > at) key += "/" + decoded.substr(at, end - at);
    at = end + 1;
  }
  return key.empty() ? "/index.html" : key;
}

PageProtocol::PageProtocol(const AssetTable& assets, PageProtocolOptions options)
    : assets_(assets), options_(std::move(options)) {}

std::optional<PageProtocol::Found> PageProtocol::lookup(const std::string& key) const {
  const std::array<std::string, 4> candidates{key, key + ".html", key + "/index.html", "/index.html"};
  // For "/about" these are "/about", "/about.html", "/about/index.html" and "/index.html". An
  // unknown path is therefore answered with the index page, as long as the table has one that
  // decompresses.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (const auto* entry = assets_.find(candidates[i])) {
      if (auto bytes = assets_.get(candidates[i])) return Found{entry, std::move(*bytes)};
    }
    if (i + 1 < candidates.size()) {
      protocol_log()->debug("asset {} not found; fallback to {}", candidates[i], candidates[i + 1]);
    }
  }
  protocol_log()->error("asset {} not found; no /index.html to fall back to", key);
  return std::nullopt;
}

HttpResponse PageProtocol::serve(const HttpRequest& request) const {
  auto found = lookup(asset_key_from_request_path(request.path));
  if (!found) return error_response(500, "page not found");
  const auto* entry = found->entry;
  auto& bytes = found->bytes;

  HttpResponse response;
  response.mime = std::string(entry->mime);
  // Decided by the entry that was found, not the requested path: "/about" served from
  // "/about.html" counts as a page.
  if (entry->key.ends_with(".html")) {
    // Must run before the policy is composed and before the bytes move into the body, since the
    // header has to list exactly the numbers written into the page.
    auto script_nonces = fill_nonces(bytes, kScriptNoncePlaceholder);
    auto style_nonces = fill_nonces(bytes, kStyleNoncePlaceholder);
    if (!script_nonces || !style_nonces) {
      const auto& failure = script_nonces ? style_nonces.error() : script_nonces.error();
      protocol_log()->error("no nonce for page {}: {}", entry->key, failure.message);
      return error_response(500, "page not available");
    }
    // Looked up under the found entry's key, so a fallback page brings its own inline-script
    // hashes. The inputs below hold only spans, which is why the hashes and nonces stay in locals
    // until the policy text is made.
    const auto hashes = assets_.hashes(entry->key);
    const PagePolicyInputs inputs{hashes, *script_nonces, *style_nonces};
    response.headers.emplace_back("Content-Security-Policy",
                                  compose_page_csp(options_.policy, inputs, options_.origins));
  }
  response.body.emplace_back(std::move(bytes));
  return response;
}

}  // namespace parlavo::fw
