#include "framework/protocol/os_constants.hpp"

#include "runtime/json.hpp"

namespace parlavo::fw {

std::string os_constants_script(const OsConstants& constants) {
  const nlohmann::ordered_json values{
      {"platform", constants.platform},
      {"kind", constants.kind},
      {"version", constants.version},
      {"distribution", constants.distribution},
      {"distribution_version", constants.distribution_version}};
  // ASCII only: U+2028 and U+2029 stay escaped for older script engines.
  return std::string("window.") + kOsConstantsGlobal + " = Object.freeze(" +
         values.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace parlavo::fw
