/*
 * Starts from the origins compiled in and overwrites them only once the environment value has
 * passed both address checks, so each early return hands back a complete built-in set.
 */
#include "shell/desktop/service_origins.hpp"

#include <string_view>

#include "runtime/log.hpp"
#include "runtime/loopback_address.hpp"

namespace parlavo::shell {
namespace {

constexpr std::string_view kTestVariable = "PARLAVO_TEST_SERVICE_BASE";

// Drops every trailing slash, because paths are appended with a slash of their own: "base//"
// becomes "base", and "/releases" then joins cleanly.
std::string trimmed(std::string value) {
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

}  // namespace

ServiceOrigins service_origins(const std::function<const char*(const char*)>& getenv) {
  ServiceOrigins origins;
  origins.api_base = PARLAVO_SERVICE_ORIGIN;
  origins.site_base = PARLAVO_SERVICE_ORIGIN;
  origins.release_base = PARLAVO_SERVICE_ORIGIN;
  origins.models_base = std::string(PARLAVO_SERVICE_ORIGIN) + "/releases";
  origins.help_base = PARLAVO_HELP_ORIGIN;
  // data() works as a C string here because the view covers a whole literal, which ends in a zero
  // byte.
  const char* raw = getenv ? getenv(kTestVariable.data()) : nullptr;
  if (raw == nullptr) return origins;
  const std::string base = trimmed(raw);
  if (!base.starts_with("http://") || !is_loopback_clear_text(base)) {
    log::get("parlavo_app_lib")->warn("ignoring {}: only an http address on this machine is accepted", kTestVariable);
    return origins;
  }
  origins.api_base = origins.site_base = origins.release_base = base;
  origins.models_base = base + "/releases";
  origins.loopback = true;
  origins.credential_origin = base;
  return origins;
}

}  // namespace parlavo::shell
