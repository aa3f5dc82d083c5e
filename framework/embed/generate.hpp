#pragma once
// The C++ source `fw-embed` writes: one function returning the embedded
// context (configuration and compressed front end), and its header.

#include <string>
#include <string_view>

#include "framework/embed/front_end.hpp"
#include "framework/protocol/embedded_context.hpp"

namespace parlavo::fw::embed {

struct GeneratedNames {
  std::string name_space;  // e.g. "parlavo::app"; the function is <name_space>::embedded_context()
  std::string header;      // how the source includes its header, e.g. "ctx/embedded_context.hpp"
};

std::string generate_header(const GeneratedNames& names);
std::string generate_source(const GeneratedNames& names, const AppConfig& config, const FrontEnd& front_end);

// `text` as a C++ string literal; every byte outside printable ASCII, the
// quote, the backslash and "?" (trigraphs) is written as a three-digit octal
// escape, which never runs into the next character.
std::string cpp_string_literal(std::string_view text);

}  // namespace parlavo::fw::embed
