/*
 * Makes type names readable for messages and ends the process on an unrecoverable error.
 */
#include "framework/core/state.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <iostream>

#include "runtime/log.hpp"

namespace parlavo::fw {

std::string demangled_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

void fatal(std::string_view message) {
  log::get("parlavo_app_lib::framework")->critical("{}", message);
  std::cerr << message << std::endl;
  // _exit runs no exit handlers and flushes no stdio buffers, so pending output is pushed out by
  // hand first.
  std::cout.flush();
  std::fflush(nullptr);
  ::_exit(101);
}

}  // namespace parlavo::fw
