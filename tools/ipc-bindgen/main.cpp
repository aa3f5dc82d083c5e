// ipc-bindgen OUTPUT: writes the front end's bindings file.

#include <cstdio>
#include <fstream>

#include "tools/ipc-bindgen/bindings_writer.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ipc-bindgen OUTPUT.ts\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << parlavo::ipc::write_bindings();
  // Closing before the test flushes what is still buffered, so a failed open, write or flush shows
  // in the stream state and gives exit status 1.
  out.close();
  if (!out) {
    std::fprintf(stderr, "error: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
