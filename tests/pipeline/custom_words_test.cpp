#include "pipeline/custom_words.hpp"

#include <gtest/gtest.h>

#include "pipeline/recognition_outcome.hpp"
#include "support.hpp"
#include "text/unicode.hpp"

namespace parlavo::pipeline {
namespace {

TEST(CustomWords, PersonalWordsThenNewSharedWords) {
  settings::AppSettings settings;
  settings.custom_words = {"Alpha", "Alpha"};
  settings.shared_dictionaries = {testing::shared_dictionary({"Alpha", "Beta", "Beta"}),
                                  testing::shared_dictionary({"beta", "Gamma"})};
  const std::vector<std::string> expected = {"Alpha", "Alpha", "Beta", "beta", "Gamma"};
  EXPECT_EQ(collect_custom_words(settings), expected);
  EXPECT_EQ(custom_word_prompt(collect_custom_words(settings)), "Alpha, Alpha, Beta, beta, Gamma");
  EXPECT_EQ(custom_word_prompt({}), std::nullopt);
}

TEST(CustomWords, PromptWordsLoseControlCharactersAndTemplateMarks) {
  EXPECT_EQ(sanitize_prompt_word(std::string("Ev\0il\n\x7F\xC2\x85 ${x}", 14)), "Evil $\u200B{x}");
  EXPECT_EQ(sanitize_prompt_word("$\x01{"), "$\u200B{");
  EXPECT_EQ(parlavo::text::char_count(sanitize_prompt_word(std::string(200, 'w'))), kPromptWordChars);
  EXPECT_EQ(sanitize_prompt_word("bad\xFF"), "bad\uFFFD");
}

TEST(CustomWords, PromptKeepsTheFirstWordsThatFit) {
  std::vector<std::string> words(40, std::string(30, 'x'));  // 40 × 30 characters plus separators
  words.front() = "first";
  words.insert(words.begin() + 1, "\x01\x02");  // nothing left of it
  const auto prompt = custom_word_prompt(words);
  ASSERT_TRUE(prompt);
  EXPECT_TRUE(prompt->starts_with("first, xxx"));
  EXPECT_LE(parlavo::text::char_count(*prompt), kPromptChars);
  EXPECT_GT(parlavo::text::char_count(*prompt), kPromptChars - 32);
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

}  // namespace
}  // namespace parlavo::pipeline
