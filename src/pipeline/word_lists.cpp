#include "pipeline/word_lists.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/log.hpp"
#include "runtime/resources.hpp"
#include "text/unicode.hpp"

namespace parlavo::pipeline {
namespace {

constexpr std::string_view kLogTarget = "parlavo_app_lib::commands::dictionary";
constexpr std::string_view kResourcePrefix = "resources/";

}  // namespace

void WordList::add(std::string word, bool in_head) {
  const auto [entry, inserted] = words_.try_emplace(std::move(word), 0);
  if (inserted && in_head) entry->second = next_rank_++;
}

std::optional<std::uint32_t> WordList::rank(std::string_view word) const {
  const auto found = words_.find(word);
  if (found == words_.end() || found->second == 0) return std::nullopt;
  return found->second;
}

WordList parse_word_list(std::string_view content) {
  WordList list;
  list.reserve(static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) + 1);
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
  if (!file || std::ferror(file.get()) != 0) {
    logger->warn("Could not read dictionary resource {}: {}", path->string(), std::strerror(errno));
    return {};
  }
  return content;
}

LexiconStore::LexiconStore(ResourceResolver resolver) : resolver_(std::move(resolver)) {}

const DictionaryLexicons& LexiconStore::dictionary_lexicons() {
  std::call_once(once_, [this] {
    auto lexicons = std::make_unique<DictionaryLexicons>();
    lexicons->de = parse_word_list(read_dictionary_resource(resolver_, kGermanWordList));
    lexicons->en = parse_word_list(read_dictionary_resource(resolver_, kEnglishWordList));
    lexicons_ = std::move(lexicons);
  });
  return *lexicons_;
}

}  // namespace parlavo::pipeline
