#pragma once
// A compiled PCRE2 pattern in Unicode mode (UTF with Unicode properties for
// \b, \w, \s and case-insensitive matching).

#include <memory>
#include <string>
#include <string_view>

#include "runtime/error.hpp"

struct pcre2_real_code_8;

namespace parlavo::pipeline {

class Regex {
 public:
  // The pattern is UTF-8; a pattern that does not compile is an error.
  static Result<Regex> compile(std::string_view pattern);

  // The subject with every match replaced by `replacement`, taken literally.
  // The subject must be well-formed UTF-8.
  Result<std::string> replace_all(std::string_view subject, std::string_view replacement) const;
  // Whether the pattern matches anywhere in the (well-formed UTF-8) subject.
  bool matches(std::string_view subject) const;

 private:
  struct Free {
    void operator()(pcre2_real_code_8* code) const;
  };
  explicit Regex(pcre2_real_code_8* code) : code_(code, Free{}) {}

  std::shared_ptr<pcre2_real_code_8> code_;
};

// The literal text as a pattern that matches exactly it.
std::string regex_escape(std::string_view literal);

}  // namespace parlavo::pipeline
