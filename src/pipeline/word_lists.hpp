#pragma once
// The German and English word lists shipped as resources: one word per line,
// most common first. Loaded once per process into DictionaryLexicons, which
// answers "is this a known word" and "how common is it" for the clean-up, the
// language guess and correction learning.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlavo::pipeline {

// Lines of a list that count as its ranked head (comment and blank lines
// included in the count).
inline constexpr std::size_t kRankedLines = 50'000;

inline constexpr std::string_view kGermanWordList = "resources/dictionary/de_wordlist.txt";
inline constexpr std::string_view kEnglishWordList = "resources/dictionary/en_wordlist.txt";

// The words of one list, each with its rank when it stood on the ranked head
// (so the head's set, its rank table and the whole list share one table).
// The words lie back to back in one text with an open-addressing index over
// them: the two shipped lists (half a million words) stay resident for the
// life of the process, and a node per word would take three times the memory.
class WordList {
 public:
  // Adds a lowercased word; the first occurrence decides whether it is ranked.
  void add(std::string_view word, bool in_head);
  // Room for `words` words of `text_bytes` bytes in all.
  void reserve(std::size_t words, std::size_t text_bytes = 0);

  bool contains(std::string_view word) const { return find(word) != nullptr; }
  bool contains_ranked(std::string_view word) const { return rank(word).has_value(); }
  std::optional<std::uint32_t> rank(std::string_view word) const;
  std::size_t size() const { return entries_.size(); }
  std::size_t ranked_size() const { return next_rank_ - 1; }

 private:
  struct Entry {
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t rank;  // 0: not ranked
  };
  const Entry* find(std::string_view word) const;
  // The slot holding `word`, or the empty slot where it would go.
  std::size_t slot_of(std::string_view word) const;
  void rehash(std::size_t slots);

  std::string text_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry index + 1, 0 when empty; a power of two long
  std::uint32_t next_rank_ = 1;
};

// A read-only set of lowercased words over one or two lists: the whole lists
// or only their ranked heads.
class WordSet {
 public:
  enum class Scope { All, Ranked };

  WordSet() = default;
  WordSet(const WordList& list, Scope scope) : first_(&list), scope_(scope) {}
  WordSet(const WordList& first, const WordList& second, Scope scope)
      : first_(&first), second_(&second), scope_(scope) {}

  bool contains(std::string_view word) const { return in(first_, word) || in(second_, word); }

 private:
  bool in(const WordList* list, std::string_view word) const {
    if (list == nullptr) return false;
    return scope_ == Scope::All ? list->contains(word) : list->contains_ranked(word);
  }

  const WordList* first_ = nullptr;
  const WordList* second_ = nullptr;
  Scope scope_ = Scope::All;
};

// The two lists with the views their users read. Never changed once built.
struct DictionaryLexicons {
  WordList de;
  WordList en;

  WordSet all_de() const { return {de, WordSet::Scope::All}; }
  WordSet all_en() const { return {en, WordSet::Scope::All}; }
  WordSet all_words() const { return {de, en, WordSet::Scope::All}; }
  WordSet top_de() const { return {de, WordSet::Scope::Ranked}; }
  WordSet top_en() const { return {en, WordSet::Scope::Ranked}; }
  WordSet top_words() const { return {de, en, WordSet::Scope::Ranked}; }
  std::optional<std::uint32_t> rank_de(std::string_view word) const { return de.rank(word); }
  std::optional<std::uint32_t> rank_en(std::string_view word) const { return en.rank(word); }
};

// Parses one list file: CR LF or LF lines, trimmed; blank lines and lines
// starting with "#" hold no word but count towards the ranked head.
WordList parse_word_list(std::string_view content);

// The known-word set for a transcript of `language`: the ranked German words
// for exactly "de", the ranked English words for exactly "en", both otherwise.
WordSet known_words_for(const DictionaryLexicons& lexicons, std::optional<std::string_view> language);

// Finds a resource file by its path below the resource folder; nothing when
// it does not exist.
using ResourceResolver = std::function<std::optional<std::filesystem::path>(std::string_view relative)>;

// Resolves "resources/…" paths through the program's resource folders.
ResourceResolver default_resource_resolver();

// The content of one resource file, or an empty text (with a warning in the
// log) when it cannot be found or read.
std::string read_dictionary_resource(const ResourceResolver& resolver, std::string_view relative_path);

// Owns the process's word lists: loads them on the first request, once, and
// hands the same record to every caller afterwards.
class LexiconStore {
 public:
  explicit LexiconStore(ResourceResolver resolver = default_resource_resolver());

  // Callers that arrive while another thread loads wait for the record.
  const DictionaryLexicons& dictionary_lexicons();

 private:
  ResourceResolver resolver_;
  std::once_flag once_;
  std::unique_ptr<const DictionaryLexicons> lexicons_;
};

}  // namespace parlavo::pipeline
