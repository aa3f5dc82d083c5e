/*
 * Computes list revisions by writing a list out with the settings serializers and hashing the
 * resulting bytes. Words are serialized straight into a string. Replacements and snippets have
 * serializers that only write a named object member, so they pass through a helper that cuts the
 * wrapper off again.
 */
#include "dictionary/revision.hpp"

#include <openssl/evp.h>

#include <array>

#include "settings/reply_writer.hpp"

namespace parlavo::dictionary {

namespace {

// The cut relies on compact output and a name that needs no escaping: for "snippets" the prefix is
// 8 + 4 = 12 bytes, and the closing brace makes 13 to subtract.
template <class Write>
std::string of_member(std::string_view name, Write write) {
  std::string out;
  {
    settings::ObjectWriter object(out);
    write(object, name);
    object.end();
  }
  // The member's value alone: drop `{"name":` and the closing brace.
  return out.substr(name.size() + 4, out.size() - name.size() - 5);
}

}  // namespace

std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, and a leading zero is kept: byte 0x0A gives "0a", so 32 digest bytes give
    // 64 characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

std::string revision_of_words(const std::vector<std::string>& words) {
  std::string out;
  settings::serialize_text_list(words, out);
  return sha256_hex(out);
}

std::string revision_of_replacements(const std::vector<settings::SpokenReplacement>& replacements) {
  return sha256_hex(of_member("replacements", [&](settings::ObjectWriter& object, std::string_view name) {
    settings::serialize_replacements(object, name, replacements);
  }));
}

std::string revision_of_snippets(const std::vector<settings::TextSnippet>& snippets) {
  return sha256_hex(of_member("snippets", [&](settings::ObjectWriter& object, std::string_view name) {
    settings::serialize_snippets(object, name, snippets);
  }));
}

// Snippets and the `mine` keys are not hashed, so a change to those alone leaves the revision as
// it was.
std::string revision_of_shared_entries(const settings::SharedDictionary& dictionary) {
  std::string out;
  settings::ObjectWriter object(out);
  settings::serialize_text_list(dictionary.words, object.member("words"));
  settings::serialize_replacements(object, "replacements", dictionary.replacements);
  object.end();
  return sha256_hex(out);
}

}  // namespace parlavo::dictionary
