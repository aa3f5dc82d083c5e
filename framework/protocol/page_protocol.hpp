#pragma once
// The protocol of the application's own pages: answers a window's request from
// the embedded asset table, with the page's content-security policy made
// afresh for every response.

#include <optional>
#include <string>
#include <string_view>

#include "framework/protocol/asset_table.hpp"
#include "framework/protocol/csp.hpp"
#include "framework/protocol/http.hpp"

namespace parlavo::fw {

// Tokens the front-end build writes where a nonce belongs; every occurrence
// is replaced by a fresh nonce on each response.
inline constexpr std::string_view kStyleNoncePlaceholder = "__PARLAVO_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__PARLAVO_SCRIPT_NONCE__";

// Request path → asset key: drop query and fragment, one trailing "/",
// percent-decode; empty → "/index.html"; backslashes count as "/".
std::string asset_key_from_request_path(std::string_view raw_path);

struct PageProtocolOptions {
  std::string policy;    // the configured content-security policy
  LocalOrigins origins;  // how this host's web view reaches the schemes
};

class PageProtocol {
 public:
  // `assets` must outlive the protocol (it is part of the application context).
  PageProtocol(const AssetTable& assets, PageProtocolOptions options);

  // Safe on any thread; nothing is shared between responses but constants.
  HttpResponse serve(const HttpRequest& request) const;

 private:
  struct Found {
    const AssetEntry* entry;
    std::string bytes;
  };
  // The first of key, key + ".html", key + "/index.html", "/index.html" that
  // is in the table and decompresses.
  std::optional<Found> lookup(const std::string& key) const;

  const AssetTable& assets_;
  PageProtocolOptions options_;
};

}  // namespace parlavo::fw
