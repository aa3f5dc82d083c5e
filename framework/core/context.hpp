#pragma once
// What the build hands the framework about this application.

#include <memory>
#include <string>

#include "framework/acl/access_table.hpp"

namespace parlavo::fw {

struct AppContext {
  std::string product_name = "Parlavo";
  std::string identifier = "com.parlavo.app";
  std::string version = "1.0.5";
  std::shared_ptr<const AccessTable> access;
  std::string page_platform = "linux";  // what the OS constants tell the pages
};

}  // namespace parlavo::fw
