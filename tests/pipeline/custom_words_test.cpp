/*
 * Checks the path of custom words from the settings to their uses: collected into one list,
 * cleaned and joined into a recogniser prompt, and kept with an index for the correction step. The
 * kept build must be reused while the word lists are equal and rebuilt as soon as they differ. One
 * further test covers the output record for on-device recognition.
 */
#include "pipeline/custom_words.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "pipeline/kept_custom_words.hpp"
#include "pipeline/recognition_outcome.hpp"
#include "pipeline/text_cleanup.hpp"
#include "support.hpp"
#include "text/unicode.hpp"

namespace parlavo::pipeline {
namespace {

TEST(CustomWords, PersonalWordsThenNewSharedWords) {
  settings::AppSettings settings;
  settings.custom_words = {"Alpha", "Alpha"};
  // Personal words are taken as they are, even twice. A shared word is added only if that exact
  // spelling is not in the list yet: "Alpha" and the second "Beta" drop out, while "beta" stays
  // because case counts.
  settings.shared_dictionaries = {testing::shared_dictionary({"Alpha", "Beta", "Beta"}),
                                  testing::shared_dictionary({"beta", "Gamma"})};
  const std::vector<std::string> expected = {"Alpha", "Alpha", "Beta", "beta", "Gamma"};
  EXPECT_EQ(collect_custom_words(settings), expected);
  EXPECT_EQ(custom_word_prompt(collect_custom_words(settings)), "Alpha, Alpha, Beta, beta, Gamma");
  EXPECT_EQ(custom_word_prompt({}), std::nullopt);
}

TEST(CustomWords, PromptWordsLoseControlCharactersAndTemplateMarks) {
  // The length 14 is passed because the literal contains a zero byte, where the string would
  // otherwise end. The zero, the newline, DEL and U+0085 go, and a zero-width space splits "${".
  EXPECT_EQ(sanitize_prompt_word(std::string("Ev\0il\n\x7F\xC2\x85 ${x}", 14)), "Evil $\u200B{x}");
  // Dropping the control character brings "$" and "{" together, so the mark must still be split
  // after the removal.
  EXPECT_EQ(sanitize_prompt_word("$\x01{"), "$\u200B{");
  EXPECT_EQ(parlavo::text::char_count(sanitize_prompt_word(std::string(200, 'w'))), kPromptWordChars);
  EXPECT_EQ(sanitize_prompt_word("bad\xFF"), "bad\uFFFD");
}

TEST(CustomWords, PromptKeepsTheFirstWordsThatFit) {
  // With "first" in front, the words and separators come to 5 + 39 × 30 + 39 × 2 = 1253
  // characters.
  std::vector<std::string> words(40, std::string(30, 'x'));  // 40 × 30 characters plus separators
  words.front() = "first";
  words.insert(words.begin() + 1, "\x01\x02");  // nothing left of it
  const auto prompt = custom_word_prompt(words);
  ASSERT_TRUE(prompt);
  EXPECT_TRUE(prompt->starts_with("first, xxx"));
  EXPECT_LE(parlavo::text::char_count(*prompt), kPromptChars);
  // One more word would cost 32 characters, 30 and its separator. A prompt at or below the limit
  // minus 32 would have had room for it.
  EXPECT_GT(parlavo::text::char_count(*prompt), kPromptChars - 32);
  // The word that was cleaned away must not leave an empty place between two separators.
  EXPECT_EQ(prompt->find(", , "), std::string::npos);
}

TEST(RecognitionOutcome, OnDeviceOutputsCarryNoServiceFields) {
  CleanupOutcome cleaned{"Street 1", SnippetUse{"my address", std::nullopt, false}, true};
  const auto output = on_device_output(cleaned, "de");
  EXPECT_EQ(output.text, "Street 1");
  EXPECT_EQ(output.language, "de");
  EXPECT_EQ(output.snippet, cleaned.snippet);
  EXPECT_TRUE(output.press_enter);
  EXPECT_FALSE(output.dictation_id);
  EXPECT_FALSE(output.quiet_tail_ms);
}

// The kept words and index follow every change of the word lists at the very
// next use, and are reused while nothing changed.
TEST(KeptCustomWords, FollowAChangedDictionaryAtTheNextDictation) {
  KeptCustomWords kept;
  settings::AppSettings settings;
  settings.custom_words = {"Kubernetes", "Grafana"};
  settings.shared_dictionaries = {testing::shared_dictionary({"Grafana", "Prometheus"})};
  const auto first = kept.for_settings(settings);
  EXPECT_EQ(first->words, collect_custom_words(settings));
  EXPECT_EQ(kept.for_settings(settings), first);  // unchanged: the same build
  const auto copy = settings;
  // The copy is a different object with equal content, so reuse depends on the content and not on
  // the address.
  EXPECT_EQ(kept.for_settings(copy), first);  // an equal record read again

  // The changes add up on one settings record, so their order matters: the replacement at index 1
  // needs the two personal words of the start, and the last two steps empty the lists one after
  // the other.
  const std::vector<std::pair<const char*, std::function<void(settings::AppSettings&)>>> changes = {
      {"a personal word replaced", [](auto& s) { s.custom_words[1] = "Zabbix"; }},
      {"a personal word added", [](auto& s) { s.custom_words.push_back("Kibana"); }},
      {"a personal word gone", [](auto& s) { s.custom_words.pop_back(); }},
      {"a shared word replaced", [](auto& s) { s.shared_dictionaries[0].words[1] = "Loki"; }},
      {"a shared dictionary added", [](auto& s) { s.shared_dictionaries.push_back(testing::shared_dictionary({"Tempo"})); }},
      {"a word moved from personal to shared",
       [](auto& s) {
         // Here "Zabbix" leaves the personal list and goes to the front of the dictionary with
         // "Tempo". The set of words stays the same but their order changes, and that alone must
         // give a new build.
         s.shared_dictionaries.back().words.insert(s.shared_dictionaries.back().words.begin(), s.custom_words.back());
         s.custom_words.pop_back();
       }},
      {"every shared dictionary gone", [](auto& s) { s.shared_dictionaries.clear(); }},
      {"every word gone", [](auto& s) { s.custom_words.clear(); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Fetched before the change, so that a build of the old words is kept and could wrongly be
    // returned.
    const auto before = kept.for_settings(settings);
    change(settings);
    const auto after = kept.for_settings(settings);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->words, collect_custom_words(settings));
    EXPECT_EQ(kept.for_settings(settings), after);
  }
}

TEST(KeptCustomWords, TheCleanUpCorrectsIntoTheWordsOfTheCurrentDictionary) {
  KeptCustomWords kept;
  settings::AppSettings settings;
  settings.custom_words = {"Kubernetes"};
  // The settings are captured by reference and `kept` is shared by the calls, so each call meets
  // the build left by the one before, with the dictionary as it is now.
  const auto clean = [&](std::string text) { return text_cleanup(std::move(text), settings, {}, kept).text; };
  EXPECT_EQ(clean("deploy to kubernetis and grafanna"), "deploy to Kubernetes and grafanna");
  settings.shared_dictionaries = {testing::shared_dictionary({"Grafana"})};
  EXPECT_EQ(clean("deploy to kubernetis and grafanna"), "deploy to Kubernetes and Grafana");
  // "Kubernetes" must stop being corrected while the shared "Grafana" still is: a stale index
  // would show here.
  settings.custom_words.clear();
  EXPECT_EQ(clean("deploy to kubernetis and grafanna"), "deploy to kubernetis and Grafana");
  settings.shared_dictionaries.clear();
  EXPECT_EQ(clean("deploy to kubernetis and grafanna"), "deploy to kubernetis and grafanna");
}

}  // namespace
}  // namespace parlavo::pipeline
