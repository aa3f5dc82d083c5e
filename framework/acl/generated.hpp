#pragma once
// The access table of this application, resolved from framework/manifests and
// framework/capabilities when the program is built.

#include "framework/acl/access_table.hpp"

namespace parlavo::fw {

AccessTableData generated_access_table_data();

}  // namespace parlavo::fw
