#pragma once
// Owners of libcurl's handles, for the library's own files only.

#include <curl/curl.h>

#include <memory>

namespace parlavo::http::detail {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(char* text) const { curl_free(text); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// libcurl's global set-up, done once before the first handle.
void init_library();

}  // namespace parlavo::http::detail
