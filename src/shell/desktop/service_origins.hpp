#pragma once
// Where the program reaches the maker's service, its account site, its
// release files and the help site. A release build uses the origins it was
// built with; the desktop tests move them to the fake service on loopback.

#include <functional>
#include <string>

namespace parlavo::shell {

struct ServiceOrigins {
  std::string api_base;      // the service's API, without a trailing slash
  std::string site_base;     // the account site (sign-in pages)
  std::string release_base;  // the service's origin the updater reads its manifests from
  std::string models_base;   // where tier files are fetched from
  std::string help_base;     // the help site
  bool loopback = false;     // plain http to 127.0.0.1 is allowed (the test fake)
  // The origin the refresh token's entry is kept for: empty for the built-in
  // origin, else the test address, so a program run against a stand-in never
  // reads, sends or deletes the token of the real service, nor the other way.
  std::string credential_origin;
};

// The built-in origins, unless PARLAVO_TEST_SERVICE_BASE names an http
// address on 127.0.0.1: then every origin but the help site is that address,
// and the refresh token is kept in an entry of that address's own.
// Any other value is ignored with a warning, so the variable can never send
// the user's account or speech to another host.
ServiceOrigins service_origins(const std::function<const char*(const char*)>& getenv);

}  // namespace parlavo::shell
