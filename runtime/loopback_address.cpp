#include "runtime/loopback_address.hpp"

#include <array>

namespace parlavo {
namespace {

// The authority's host: up to the port, path, query or fragment; a
// bracketed IPv6 literal whole.
std::string_view host_of(std::string_view authority_and_rest) {
  if (authority_and_rest.starts_with("[")) {
    const auto close = authority_and_rest.find(']');
    return close == std::string_view::npos ? authority_and_rest : authority_and_rest.substr(0, close + 1);
  }
  const auto end = authority_and_rest.find_first_of(":/?#");
  return end == std::string_view::npos ? authority_and_rest : authority_and_rest.substr(0, end);
}

// Four decimal parts of 0 to 255, the first 127.
bool ipv4_loopback(std::string_view host) {
  std::array<int, 4> parts{};
  std::size_t index = 0;
  int digits = 0;
  for (const char c : host) {
    if (c == '.') {
      if (digits == 0 || ++index == parts.size()) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
      parts[index] = parts[index] * 10 + (c - '0');
      if (parts[index] > 255) return false;
    } else {
      return false;
    }
  }
  return index == 3 && digits > 0 && parts[0] == 127;
}

// What follows the host: nothing, or a port of digits, then a path, query
// or fragment.
bool tail_ok(std::string_view tail) {
  if (!tail.starts_with(":")) return tail.empty() || tail.find_first_of("/?#") == 0;
  tail.remove_prefix(1);
  const auto end = tail.find_first_of("/?#");
  const auto port = tail.substr(0, end);
  if (port.empty() || port.size() > 5) return false;
  for (const char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool is_loopback_clear_text(std::string_view url) {
  for (const std::string_view scheme : {"http://", "ws://"}) {
    if (!url.starts_with(scheme)) continue;
    const auto rest = url.substr(scheme.size());
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return false;
    const auto host = host_of(rest);
    if (host != "[::1]" && !ipv4_loopback(host)) return false;
    return tail_ok(rest.substr(host.size()));
  }
  return false;
}

}  // namespace parlavo
