/*
 * Hands out a shared, read-only index of the custom words and builds a new one only when the word
 * lists differ from those the kept one came from. The mutex covers just the copy and swap of the
 * pointer, so comparing and building do not block other threads. Two threads that miss at the same
 * time each build an index, and the later swap stays.
 */
#include "pipeline/kept_custom_words.hpp"

#include <algorithm>

#include "pipeline/custom_words.hpp"

namespace parlavo::pipeline {

bool KeptCustomWords::built_from(const Kept& kept, const settings::AppSettings& settings) {
  const auto& words = kept.built->words;
  const auto& shared = settings.shared_dictionaries;
  if (settings.custom_words.size() != kept.personal || shared.size() != kept.shared_words.size()) return false;
  // Reads as many entries of `words` as there are personal words, so collect_custom_words must put
  // those first, unchanged and with none left out.
  if (!std::equal(settings.custom_words.begin(), settings.custom_words.end(), words.begin())) return false;
  for (std::size_t d = 0; d < shared.size(); ++d) {
    if (shared[d].words != kept.shared_words[d]) return false;
  }
  return true;
}

std::shared_ptr<const CustomWordIndex> KeptCustomWords::for_settings(const settings::AppSettings& settings) {
  std::shared_ptr<const Kept> kept;
  {
    std::lock_guard lock(mutex_);
    kept = kept_;
  }
  if (kept && built_from(*kept, settings)) return kept->built;

  auto words = collect_custom_words(settings);
  auto index = cleanup::CorrectionIndex(cleanup::custom_word_candidates(words));
  auto fresh = std::make_shared<Kept>();
  fresh->built = std::make_shared<const CustomWordIndex>(CustomWordIndex{std::move(words), std::move(index)});
  fresh->personal = settings.custom_words.size();
  fresh->shared_words.reserve(settings.shared_dictionaries.size());
  for (const auto& dictionary : settings.shared_dictionaries) fresh->shared_words.push_back(dictionary.words);
  auto built = fresh->built;
  std::shared_ptr<const Kept> replaced = std::move(fresh);
  {
    std::lock_guard lock(mutex_);
    std::swap(kept_, replaced);
  }
  return built;  // `replaced` goes outside the lock
}

}  // namespace parlavo::pipeline
