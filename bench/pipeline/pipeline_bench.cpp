// Speed of the text checks that run on every dictation: the repetition finder
// of the hold-back check over a long transcript, and the clean-up of a long
// transcript against a large dictionary, personal alone or spread over
// shared dictionaries too.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "pipeline/hallucination.hpp"
#include "pipeline/kept_custom_words.hpp"
#include "pipeline/text_cleanup.hpp"
#include "pipeline/word_lists.hpp"

namespace {

using namespace parlavo::pipeline;

// Pronounceable pseudo-words built from onsets, vowels and codas, so that
// lengths and letter groups vary the way words of speech do.
std::string pseudo_word(std::mt19937& random) {
  static const std::vector<std::string> onsets = {
      "",  "b",  "c",  "d",  "f",  "g",  "h",  "j",  "k",  "l",  "m",  "n",  "p",  "r",  "s",  "t",  "v",  "w",
      "z", "br", "ch", "cl", "dr", "fl", "gr", "kn", "pl", "pr", "sh", "sk", "sl", "sp", "st", "th", "tr", "str"};
  static const std::vector<std::string> vowels = {"a", "e", "i", "o", "u", "y", "ai", "ea", "ee", "ie", "oo", "ou"};
  static const std::vector<std::string> codas = {"",   "",   "",   "b",  "ck", "d", "ft", "g",  "l", "ll", "m", "n",
                                                 "nd", "ng", "nk", "nt", "p",  "r", "rd", "rt", "s", "st", "t", "x"};
  std::string word;
  for (std::size_t n = 1 + random() % 3; n > 0; --n) {
    word += onsets[random() % onsets.size()];
    word += vowels[random() % vowels.size()];
    word += codas[random() % codas.size()];
  }
  return word;
}

// A vocabulary drawn with Zipf-like frequencies: a few words very often.
class Speech {
 public:
  explicit Speech(std::size_t vocabulary) : random_(42) {
    for (std::size_t i = 0; i < vocabulary; ++i) words_.push_back(pseudo_word(random_));
    std::vector<double> weights;
    for (std::size_t rank = 1; rank <= vocabulary; ++rank) weights.push_back(1.0 / static_cast<double>(rank));
    pick_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
  }

  std::string transcript(std::size_t words, const std::vector<std::string>& near_misses = {}) {
    std::string text;
    for (std::size_t i = 0; i < words; ++i) {
      std::string word = words_[pick_(random_)];
      if (!near_misses.empty() && random_() % 20 == 0) word = near_misses[random_() % near_misses.size()];
      if (i % 12 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      text += word;
      text += (i % 12 == 11) ? ". " : (i % 5 == 4 ? ", " : " ");
    }
    return text;
  }

  const std::vector<std::string>& words() const { return words_; }
  std::mt19937& random() { return random_; }

 private:
  std::mt19937 random_;
  std::vector<std::string> words_;
  std::discrete_distribution<std::size_t> pick_;
};

void BM_FindRepetition(benchmark::State& state) {
  Speech speech(3000);
  const std::string text = speech.transcript(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(hallucination::find_repetition(text));
  state.counters["words"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_FindRepetition)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// A dictionary of `custom` words (a tenth of them phrases, some with "&"),
// replacements and snippets, and a transcript where one word in twenty is a
// near miss of a custom word. With `shared` dictionaries the same words and
// replacements are dealt out in turn to the personal lists and to each
// shared dictionary, so the entries are the same and only their merging
// costs more.
void BM_TextCleanup(benchmark::State& state) {
  const auto shared = static_cast<std::size_t>(state.range(3));
  Speech speech(3000);
  parlavo::settings::AppSettings settings;
  settings.app_language = "en";
  settings.enter_after_dictation_enabled = true;
  std::vector<std::string> near_misses;
  for (std::size_t i = 0; i < static_cast<std::size_t>(state.range(1)); ++i) {
    std::string word = pseudo_word(speech.random());
    if (i % 10 == 0) word += " " + pseudo_word(speech.random());
    if (i % 97 == 0) word += "&Co";
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    if (i % 25 == 0) {
      std::string miss = word.substr(0, word.find(' '));
      miss[0] = static_cast<char>(miss[0] - 'A' + 'a');
      miss[miss.size() / 2] = 'e';
      near_misses.push_back(miss);
    }
    settings.custom_words.push_back(std::move(word));
  }
  for (std::size_t i = 0; i < 200; ++i) {
    settings.dictionary_replacements.push_back(
        {speech.words()[i * 7] + " " + speech.words()[i * 7 + 1], "R" + std::to_string(i), false, {}});
  }
  settings.dictionary_snippets = {{"my signature", "Best regards\nEve"}};
  if (shared > 0) {
    auto words = std::move(settings.custom_words);
    auto replacements = std::move(settings.dictionary_replacements);
    settings.custom_words.clear();
    settings.dictionary_replacements.clear();
    settings.shared_dictionaries.resize(shared);
    for (std::size_t d = 0; d < shared; ++d) settings.shared_dictionaries[d].id = std::to_string(42 + d);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const auto turn = i % (shared + 1);
      auto& list = turn == 0 ? settings.custom_words : settings.shared_dictionaries[turn - 1].words;
      list.push_back(std::move(words[i]));
    }
    for (std::size_t i = 0; i < replacements.size(); ++i) {
      const auto turn = i % (shared + 1);
      auto& list = turn == 0 ? settings.dictionary_replacements : settings.shared_dictionaries[turn - 1].replacements;
      list.push_back(std::move(replacements[i]));
    }
  }

  // The most common tenth of the vocabulary plays the known words.
  std::string known_text;
  for (std::size_t i = 0; i < 300; ++i) known_text += speech.words()[i] + "\n";
  DictionaryLexicons lexicons;
  lexicons.en = parse_word_list(known_text);
  const WordSet known = state.range(2) != 0 ? lexicons.top_en() : WordSet{};

  const std::string text = speech.transcript(static_cast<std::size_t>(state.range(0)), near_misses);
  // kept: the custom words and their index kept across dictations, as the
  // program keeps them; otherwise built at every clean-up.
  KeptCustomWords kept;
  if (state.range(4) != 0) (void)kept.for_settings(settings);
  for (auto _ : state) {
    if (state.range(4) != 0)
      benchmark::DoNotOptimize(text_cleanup(text, settings, known, kept));
    else
      benchmark::DoNotOptimize(text_cleanup(text, settings, known));
  }
  state.counters["words"] = static_cast<double>(state.range(0));
  state.counters["custom_words"] = static_cast<double>(state.range(1));
}
BENCHMARK(BM_TextCleanup)
    ->ArgNames({"words", "custom", "known", "shared", "kept"})
    ->Args({2000, 5000, 1, 0, 0})
    ->Args({2000, 5000, 1, 10, 0})
    ->Args({2000, 5000, 0, 0, 0})
    ->Args({200, 100, 1, 0, 0})
    ->Args({2000, 5000, 1, 0, 1})
    // A short dictation against a large team dictionary.
    ->Args({20, 0, 1, 0, 0})
    ->Args({20, 40000, 1, 4, 0})
    ->Args({20, 200000, 1, 4, 0})
    ->Args({20, 40000, 1, 4, 1})
    ->Args({20, 200000, 1, 4, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
