// Wraps PCRE2 for UTF-8 text: compile turns a pattern into a Regex, and replace_all and matches
// run it over a subject. The code unit width has to be defined before pcre2.h is included, since
// it selects the 8-bit functions. Failures to compile or substitute come back as a Result with
// PCRE2's own message, not as exceptions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "pipeline/regex.hpp"

#include <pcre2.h>

#include <array>
#include <memory>

namespace parlavo::pipeline {
namespace {

std::string pcre2_message(int code) {
  std::array<PCRE2_UCHAR, 256> buffer{};
  const int length = pcre2_get_error_message(code, buffer.data(), buffer.size());
  if (length < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
}

}  // namespace

// Runs when the last copy of a Regex goes, as copies share one compiled pattern through the
// shared_ptr.
void Regex::Free::operator()(pcre2_real_code_8* code) const { pcre2_code_free(code); }

Result<Regex> Regex::compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                                   &error, &offset, nullptr);
  if (code == nullptr) {
    return fail("pattern does not compile at offset " + std::to_string(offset) + ": " + pcre2_message(error));
  }
  return Regex(code);
}

Result<std::string> Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  // LITERAL keeps a "$" in the replacement from being read as a group reference. OVERFLOW_LENGTH
  // makes a buffer that is too small report the length needed, which the second attempt depends
  // on.
  const auto options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
  std::string out(subject.size() + replacement.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    const int rc = pcre2_substitute(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                    options, nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                                    replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      // On success `length` leaves out the terminating zero, so this cuts off the unused rest of
      // the buffer.
      out.resize(length);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) return fail("substitution failed: " + pcre2_message(rc));
    out.assign(length, '\0');  // `length` now holds the size the result needs
  }
  return fail("substitution failed: the result did not fit");
}

// Every negative return code reads as false, so a matching error cannot be told from no match.
bool Regex::matches(std::string_view subject) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code_.get(), nullptr), &pcre2_match_data_free);
  if (!data) return false;
  return pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data.get(),
                     nullptr) >= 0;
}

std::string regex_escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  for (char c : literal) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain =
        byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    // A backslash before ASCII punctuation or white space makes it literal, but before a letter or
    // digit it could form a class such as \d. "c++" becomes "c\+\+", and bytes from 0x80 up pass
    // unescaped so that UTF-8 sequences stay whole.
    if (!plain) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace parlavo::pipeline
