#pragma once

// The JSON library, with the instances this program uses most — its two value
// types with their serializer, and their parser and lexer over strings and
// character ranges — compiled once, in json.cpp, instead of again in every
// unit that includes the library. In the instrumented test tree these
// instances were about a fifth of all the code the compiler generated.
// Include this header rather than <nlohmann/json.hpp> in code that links
// parlavo_runtime (the engine library does not).

#include <string>

#include <nlohmann/json.hpp>

namespace parlavo::runtime::json_inputs {
using String = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using Chars = nlohmann::detail::iterator_input_adapter<const char*>;
}  // namespace parlavo::runtime::json_inputs

// `how` is `extern template` here and `template` in json.cpp, so that the
// declarations and the one definition cannot list different instances.
#define PARLAVO_JSON_INSTANCES(how, Json)                                                              \
  how class nlohmann::detail::serializer<Json>;                                                        \
  how class nlohmann::detail::iter_impl<const Json>;                                                   \
  how class nlohmann::detail::json_sax_dom_parser<Json>;                                               \
  how class nlohmann::detail::json_sax_dom_callback_parser<Json>;                                      \
  how class nlohmann::detail::lexer<Json, parlavo::runtime::json_inputs::String>;                      \
  how class nlohmann::detail::lexer<Json, parlavo::runtime::json_inputs::Chars>;                       \
  how class nlohmann::detail::parser<Json, parlavo::runtime::json_inputs::String>;                     \
  how class nlohmann::detail::parser<Json, parlavo::runtime::json_inputs::Chars>;                      \
  how bool nlohmann::detail::parser<Json, parlavo::runtime::json_inputs::String>::sax_parse_internal(  \
      nlohmann::detail::json_sax_dom_parser<Json>*);                                                   \
  how bool nlohmann::detail::parser<Json, parlavo::runtime::json_inputs::String>::sax_parse_internal(  \
      nlohmann::detail::json_sax_dom_callback_parser<Json>*);                                          \
  how bool nlohmann::detail::parser<Json, parlavo::runtime::json_inputs::Chars>::sax_parse_internal(   \
      nlohmann::detail::json_sax_dom_parser<Json>*);                                                   \
  how bool nlohmann::detail::parser<Json, parlavo::runtime::json_inputs::Chars>::sax_parse_internal(   \
      nlohmann::detail::json_sax_dom_callback_parser<Json>*);

extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
PARLAVO_JSON_INSTANCES(extern template, nlohmann::json)
PARLAVO_JSON_INSTANCES(extern template, nlohmann::ordered_json)
