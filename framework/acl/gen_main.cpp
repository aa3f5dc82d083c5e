// fw-acl-gen: resolves the permission manifests and the capabilities into the
// C++ source of the access table.
//   fw-acl-gen OUT.cpp MANIFEST_DIR CAPABILITY.json...

#include <fstream>
#include <iostream>
#include <vector>

#include "framework/acl/resolve.hpp"

// Turns permission manifests and capability files into one generated C++ source, stopping at the
// first that fails to load or resolve. Too few arguments exit with 2, a failed step with 1 and a
// message on stderr.
int main(int argc, char** argv) {
  using namespace parlavo::fw;
  if (argc < 4) {
    std::cerr << "usage: fw-acl-gen OUT.cpp MANIFEST_DIR CAPABILITY.json...\n";
    return 2;
  }
  auto manifests = load_manifests(argv[2]);
  if (!manifests) {
    std::cerr << "fw-acl-gen: " << manifests.error().message << "\n";
    return 1;
  }
  std::vector<Capability> capabilities;
  for (int i = 3; i < argc; ++i) {
    auto cap = load_capability(argv[i]);
    if (!cap) {
      std::cerr << "fw-acl-gen: " << argv[i] << ": " << cap.error().message << "\n";
      return 1;
    }
    capabilities.push_back(std::move(*cap));
  }
  auto table = resolve_access_table(*manifests, capabilities);
  if (!table) {
    std::cerr << "fw-acl-gen: " << table.error().message << "\n";
    return 1;
  }
  // Opened only after resolution succeeds, since truncation empties the file at once: a bad
  // manifest or capability leaves earlier output intact.
  std::ofstream out(argv[1], std::ios::trunc);
  out << access_table_source(*table);
  return out.good() ? 0 : 1;
}
