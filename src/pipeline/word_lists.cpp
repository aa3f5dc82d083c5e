/*
 * Stores word lists compactly and answers membership and rank queries from them. Parsing trims and
 * lowercases each line and adds it to a list, which appends the bytes to one shared text, records
 * offset, length and rank in an entry, and puts the entry's number in a hash slot. Lookups hash
 * the word and compare against that text, so callers must pass words already lowercased. The store
 * reads and parses both lists on first use and then keeps them.
 */
#include "pipeline/word_lists.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "runtime/log.hpp"
#include "runtime/resources.hpp"
#include "text/unicode.hpp"

namespace parlavo::pipeline {
namespace {

constexpr std::string_view kLogTarget = "parlavo_app_lib::commands::dictionary";
constexpr std::string_view kResourcePrefix = "resources/";

}  // namespace

void WordList::reserve(std::size_t words, std::size_t text_bytes) {
  entries_.reserve(words);
  text_.reserve(text_bytes);
  // Keeps the table a power of two and at least twice the word count: 1000 words give 2048 slots.
  std::size_t slots = 16;
  while (slots < 2 * words) slots *= 2;
  if (slots > slots_.size()) rehash(slots);
}

// Linear probing, wrapping through the mask: with 16 slots, slot 15 is followed by slot 0. The
// table must be non-empty and keep a free slot, or the loop would not end.
std::size_t WordList::slot_of(std::string_view word) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = std::hash<std::string_view>{}(word) & mask;
  while (slots_[slot] != 0) {
    const Entry& entry = entries_[slots_[slot] - 1];
    if (std::string_view(text_).substr(entry.offset, entry.length) == word) return slot;
    slot = (slot + 1) & mask;
  }
  return slot;
}

void WordList::rehash(std::size_t slots) {
  slots_.assign(slots, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    slots_[slot_of(std::string_view(text_).substr(entry.offset, entry.length))] = static_cast<std::uint32_t>(i + 1);
  }
}

void WordList::add(std::string_view word, bool in_head) {
  // At most half the slots are taken, so a probe always ends on an empty one.
  if (2 * (entries_.size() + 1) > slots_.size()) rehash(std::max<std::size_t>(16, 2 * slots_.size()));
  // Looked up only after a possible rehash, which moves the slots.
  const std::size_t slot = slot_of(word);
  if (slots_[slot] != 0) return;
  // The offset is the text's length before the word is appended. Ranks advance only for new words
  // in the head, so comments and duplicates leave no gaps: "# x", "der", "der", "die" rank der 1
  // and die 2.
  entries_.push_back(Entry{static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(word.size()),
                           in_head ? next_rank_++ : 0});
  text_.append(word);
  slots_[slot] = static_cast<std::uint32_t>(entries_.size());
}

const WordList::Entry* WordList::find(std::string_view word) const {
  // With no slots the mask in slot_of would wrap around, so an empty list answers here.
  if (slots_.empty()) return nullptr;
  const std::uint32_t index = slots_[slot_of(word)];
  return index == 0 ? nullptr : &entries_[index - 1];
}

std::optional<std::uint32_t> WordList::rank(std::string_view word) const {
  const Entry* found = find(word);
  if (found == nullptr || found->rank == 0) return std::nullopt;
  return found->rank;
}

WordList parse_word_list(std::string_view content) {
  WordList list;
  list.reserve(static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) + 1, content.size());
  std::size_t line_number = 0;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    ++line_number;
    const auto line = parlavo::text::trim(content.substr(start, end - start));
    if (!line.empty() && line.front() != '#') list.add(parlavo::text::to_lower(line), line_number <= kRankedLines);
    start = end + 1;
  }
  return list;
}

// The result points into `lexicons`, which must outlive it. No language, or a tag such as "de-DE",
// selects both lists.
WordSet known_words_for(const DictionaryLexicons& lexicons, std::optional<std::string_view> language) {
  if (language == "de") return lexicons.top_de();
  if (language == "en") return lexicons.top_en();
  return lexicons.top_words();
}

ResourceResolver default_resource_resolver() {
  return [](std::string_view relative) -> std::optional<std::filesystem::path> {
    if (relative.starts_with(kResourcePrefix)) relative.remove_prefix(kResourcePrefix.size());
    return resolve_resource(relative);
  };
}

std::string read_dictionary_resource(const ResourceResolver& resolver, std::string_view relative_path) {
  const auto logger = log::get(kLogTarget);
  const auto path = resolver(relative_path);
  if (!path) {
    logger->warn("Could not resolve dictionary resource {}: not found in any resource folder", relative_path);
    return {};
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path->c_str(), "rb"), &std::fclose);
  std::string content;
  if (file) {
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) content.append(buffer, got);
  }
  // A read error part-way drops what was already read, so a truncated list is not returned.
  if (!file || std::ferror(file.get()) != 0) {
    logger->warn("Could not read dictionary resource {}: {}", path->string(), std::strerror(errno));
    return {};
  }
  return content;
}

LexiconStore::LexiconStore(ResourceResolver resolver) : resolver_(std::move(resolver)) {}

const DictionaryLexicons& LexiconStore::dictionary_lexicons() {
  // A list that could not be read is stored empty and not retried.
  std::call_once(once_, [this] {
    auto lexicons = std::make_unique<DictionaryLexicons>();
    lexicons->de = parse_word_list(read_dictionary_resource(resolver_, kGermanWordList));
    lexicons->en = parse_word_list(read_dictionary_resource(resolver_, kEnglishWordList));
    lexicons_ = std::move(lexicons);
  });
  return *lexicons_;
}

}  // namespace parlavo::pipeline
