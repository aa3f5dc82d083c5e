/*
 * Uses libcurl's URL parser to decide whether an address may be requested and to turn a redirect's
 * target into a full address. Each call parses into a handle of its own, and text that does not
 * parse ends in false or nothing.
 */
#include "http/address.hpp"

#include "http/curl_handles.hpp"
#include "runtime/loopback_address.hpp"

namespace parlavo::http {

namespace {

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return std::nullopt;
  detail::CurlPtr<char> owned(raw);
  return std::string(raw);
}

}  // namespace

bool address_allowed(const std::string& url, bool allow_loopback_http) {
  detail::init_library();
  detail::CurlPtr<CURLU> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  // An address without a scheme already failed to parse above, since no flag lets curl guess one.
  const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const auto host = url_part(parsed.get(), CURLUPART_HOST);
  if (!scheme || !host) return false;
  if (*scheme == "https") return true;
  // curl's reading and ours must both see plain http to this machine.
  return *scheme == "http" && allow_loopback_http && is_loopback_clear_text(url);
}

std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  detail::CurlPtr<CURLU> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting the URL again on the same handle resolves it against the one held: base path /x/y with
  // location z gives /x/z.
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return url_part(url.get(), CURLUPART_URL);
}

}  // namespace parlavo::http
