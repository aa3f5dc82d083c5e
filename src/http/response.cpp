/*
 * Turns a status code into text for messages by searching a fixed table of codes and phrases. A
 * code outside the table is still usable: it comes back as its number alone.
 */
#include "http/response.hpp"

#include <string_view>
#include <utility>

namespace parlavo::http {

std::string status_text(long status) {
  // Built at compile time and shared by all calls; the views point at string literals, so they
  // stay valid. The order of the entries does not matter to the search.
  static constexpr std::pair<long, std::string_view> kPhrases[] = {
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {413, "Payload Too Large"},
      {416, "Range Not Satisfiable"},
      {418, "I'm a teapot"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  std::string text = std::to_string(status);
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return text + " " + std::string(phrase);
  }
  // For example 404 gives "404 Not Found", while 599 gives just "599", without a trailing space.
  return text;
}

}  // namespace parlavo::http
