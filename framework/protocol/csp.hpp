#pragma once
// The content-security policy of a served page: the configured policy with the
// script hashes, the nonces made for this response and the local origins the
// page needs added.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlavo::fw {

// A policy as directives in their written order, each a name and its sources.
struct ContentPolicy {
  struct Directive {
    std::string name;
    std::vector<std::string> sources;
  };
  std::vector<Directive> directives;

  // Split at ";" into directives and each at blanks into name and sources.
  static ContentPolicy parse(std::string_view text);
  // Directives joined by "; ", sources by single spaces, no closing ";".
  std::string text() const;
  // The directive, created at the end when absent.
  Directive& directive(std::string_view name);
  // Adds `source` to directive `name` unless it holds it already.
  void add_source(std::string_view name, std::string_view source);
};

// Origins under which the web view reaches the framework's schemes from a page.
struct LocalOrigins {
  std::vector<std::string> ipc;    // added to connect-src
  std::vector<std::string> asset;  // added to media-src and, for the page's fetch of a recording, connect-src
};

struct PagePolicyInputs {
  std::span<const std::string> script_hashes;     // "'sha256-…'"
  std::span<const std::uint64_t> script_nonces;
  std::span<const std::uint64_t> style_nonces;
};

// The page's policy: "script-src" gets "'self'", the script nonces and the
// hashes; "style-src" gets "'self'" and the style nonces when there are any;
// the local origins are added, and "blob:" joins "media-src" because
// recordings play from a blob made of an `asset` fetch.
std::string compose_page_csp(std::string_view configured, const PagePolicyInputs& inputs,
                             const LocalOrigins& origins);

}  // namespace parlavo::fw
