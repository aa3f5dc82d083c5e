#pragma once
// The `asset` protocol: serves a local file inside the asset scope to the
// pages, whole or by byte ranges, so that a page can fetch a recording and
// play it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/protocol/asset_scope.hpp"
#include "framework/protocol/http.hpp"

namespace parlavo::fw {

struct AssetProtocolOptions {
  // The origin of the application's pages ("parlavo://localhost"): answers
  // name it in Access-Control-Allow-Origin so that a page's fetch may read
  // them. Empty: no CORS headers.
  std::string page_origin;
};

// The address's path → the file path it names: query and fragment dropped,
// percent-decoded once; a path written as "/" + an encoded absolute path
// loses the extra "/". Nothing when the encoding is malformed.
std::optional<std::string> file_path_from_request_path(std::string_view raw_path);

// The Content-Type of a served file, by its extension.
std::string_view asset_mime(std::string_view path);

class AssetProtocol {
 public:
  AssetProtocol(std::shared_ptr<const AssetScope> scope, AssetProtocolOptions options);

  // 200 whole file, 206 one range, 206 multipart/byteranges for several,
  // 416 when no range fits, 403 (logged) outside the scope, 404 when absent,
  // 405 for a method other than GET. Safe on any thread.
  HttpResponse serve(const HttpRequest& request) const;

 private:
  HttpResponse refuse_or_open(const HttpRequest& request) const;

  std::shared_ptr<const AssetScope> scope_;
  AssetProtocolOptions options_;
};

}  // namespace parlavo::fw
