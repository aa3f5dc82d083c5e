/*
 * Runs whole transcripts through the text clean-up and checks the resulting text, the press-enter
 * flag and the snippet that was used. Most tests build settings on english() and compare through
 * clean or expect_cases; a few call single steps directly where the whole run would hide the
 * detail. Together they cover spoken Enter, snippets, replacements, custom words, fillers,
 * stutters, a step that throws and ill-formed input.
 */
#include "pipeline/text_cleanup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "pipeline/cleanup_steps.hpp"
#include "support.hpp"

namespace parlavo::pipeline {
namespace {

using testing::replacement;
using testing::shared_dictionary;

// The interface language is set because it selects the filler list; cases that expect "um" to go
// depend on it.
settings::AppSettings english() {
  settings::AppSettings settings;
  settings.app_language = "en-US";
  return settings;
}

// With the default empty set no word counts as known, so nothing is shielded from the custom-word
// correction.
CleanupOutcome clean(std::string text, const settings::AppSettings& settings, const WordSet& known = {}) {
  return text_cleanup(std::move(text), settings, known);
}

// press_enter defaults to false, so a case that leaves it out also asserts that no Enter is asked
// for.
struct Case {
  std::string input;
  std::string text;
  bool press_enter = false;
};

void expect_cases(const settings::AppSettings& settings, const std::vector<Case>& cases, const WordSet& known = {}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto outcome = clean(c.input, settings, known);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_EQ(outcome.press_enter, c.press_enter);
  }
}

TEST(TextCleanup, SpokenEnterIsTakenOffTheEnd) {
  auto settings = english();
  settings.enter_after_dictation_enabled = true;
  // The phrase counts only as whole words at the very end, in either language and any case, with
  // closing marks or spaces after it. It goes together with those marks, but punctuation before it
  // stays: "ab, drücke Enter." leaves "ab,".
  expect_cases(settings, {
                             {"Schick das ab, drücke Enter.", "Schick das ab,", true},
                             {"Press Enter", "", true},
                             {"xpress enter", "xpress enter", false},
                             {"Thanks. Press enter.", "Thanks.", true},
                             {"Bitte senden enter DRÜCKEN!! ", "Bitte senden", true},
                             {"ok hit enter\u2026", "ok", true},
                             {"press enter please", "press enter please", false},
                         });
}

TEST(TextCleanup, SpokenEnterStaysWhenTheSettingIsOff) {
  expect_cases(english(), {{"Schick das ab, drücke Enter.", "Schick das ab, drücke Enter.", false}});
}

settings::AppSettings with_snippets() {
  auto settings = english();
  // Overlaps on purpose: "my signature" ends in another trigger, "signature", and "my address" is
  // there twice, where the first entry must win.
  settings.dictionary_snippets = {{"my address", "Main Street 1\nSpringfield\n"},
                                  {"my signature", "  Best regards\nEve  "},
                                  {"signature", "Eve"},
                                  {"my address", "second entry never wins"}};
  return settings;
}

TEST(TextCleanup, AWholeTranscriptTriggerGivesTheSnippetText) {
  auto settings = with_snippets();
  settings.custom_filler_words = std::vector<std::string>{"main"};  // would apply if later steps ran
  const auto outcome = clean("My address.", settings);
  EXPECT_EQ(outcome.text, "Main Street 1\nSpringfield");
  // The use records the transcript as spoken, the inserted block and whether it stood at the
  // start. The block is empty here because the snippet is the whole text.
  EXPECT_EQ(outcome.snippet, (SnippetUse{"My address.", std::nullopt, false}));
  EXPECT_FALSE(outcome.press_enter);
}

TEST(TextCleanup, ATriggerAtAnEdgeNeedsASentenceMark) {
  const auto settings = with_snippets();
  struct EdgeCase {
    std::string input;
    std::string text;
    std::optional<SnippetUse> snippet;
  };
  // The mark has to separate the trigger from the rest: "help. My signature" matches and "help my
  // signature" does not. "My signature" is taken whole and not as "signature", which has no mark
  // before it. A trigger in the middle, with text on both sides, is left alone.
  const std::vector<EdgeCase> cases = {
      {"Thanks for the help. My signature", "Thanks for the help.",
       SnippetUse{"Thanks for the help. My signature", "Best regards\nEve", false}},
      {"Thanks for the help my signature", "Thanks for the help my signature", std::nullopt},
      {"Signature. See you tomorrow", "See you tomorrow", SnippetUse{"Signature. See you tomorrow", "Eve", true}},
      {"Hello. Signature. Bye", "Hello. Signature. Bye", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto outcome = clean(c.input, settings);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_EQ(outcome.snippet, c.snippet);
  }
}

TEST(TextCleanup, SharedSnippetsAreTakenOnlyForNewTriggersAndLoseLineBreaks) {
  auto settings = with_snippets();
  // "My Address" equals a personal trigger apart from case, so the personal text wins; of the two
  // "team footer" entries the first does. The run of four line-break characters becomes one space
  // and the final break goes, which gives "Team rm -rf ~".
  settings.shared_dictionaries = {shared_dictionary(
      {}, {}, {{"My Address", "shared address"}, {"team footer", "Team\r\n\r\nrm -rf ~\n"}, {"team footer", "x"}})};
  EXPECT_EQ(clean("my address", settings).text, "Main Street 1\nSpringfield");
  EXPECT_EQ(clean("Team footer!", settings).text, "Team rm -rf ~");
  const auto edge = clean("See you. Team footer", settings);
  EXPECT_EQ(edge.snippet->block, "Team rm -rf ~");
}

// A spoken side of several words without letters or digits has a phrase form
// of spaces only: no words to look for at the edges of a longer transcript.
TEST(TextCleanup, ATriggerWithoutLettersOrDigitsTakesNoEdge) {
  auto settings = english();
  settings.dictionary_snippets = {{"- -", "X"}};
  settings.shared_dictionaries = {shared_dictionary({}, {}, {{"... ? !", "Y"}})};
  // The triggers have two and three parts and the inputs two to four words, so both equal and
  // greater lengths are tried.
  for (const std::string input : {"hello world", "Thanks. See you.", "one two three four"}) {
    SCOPED_TRACE(input);
    const auto outcome = clean(input, settings);
    EXPECT_EQ(outcome.text, input);
    EXPECT_EQ(outcome.snippet, std::nullopt);
  }
}

TEST(TextCleanup, SpokenReplacementsTakeTheLongestWindowAndKeepEdgePunctuation) {
  auto settings = english();
  // "new york" beats "new" because the longer window is tried first. Marks around a window are
  // kept, as in "(ChatGPT),", but a mark inside it, as in "chat, gpt", prevents the match. Neither
  // "- x" nor the entry with a blank written side takes effect, so "x blank" stays.
  settings.dictionary_replacements = {replacement("chat gpt", "ChatGPT"), replacement("new york", "NYC"),
                                      replacement("new", "neu"), replacement("- x", "never"),
                                      replacement("blank", "  ")};
  expect_cases(settings, {
                             {"ask (chat gpt), please", "ask (ChatGPT), please"},
                             {"ask chat, gpt", "ask chat, gpt"},
                             {"in new york city", "in NYC city"},
                             {"a new\nday", "a neu day"},
                             {"x blank", "x blank"},
                         });
}

TEST(TextCleanup, SharedReplacementsYieldToPersonalOnesAndLoseLineBreaks) {
  auto settings = english();
  settings.dictionary_replacements = {replacement("gpt", "GPT")};
  // "GPT." names the same spoken word as the personal "gpt" and drops out, so two replacements
  // remain after the merge. The line break is already a space in the merged list.
  settings.shared_dictionaries = {
      shared_dictionary({}, {replacement("GPT.", "shared"), replacement("sig", "line one\nline two")})};
  EXPECT_EQ(clean("gpt sig", settings).text, "GPT line one line two");
  const auto merged = cleanup::usable_replacements(settings);
  ASSERT_EQ(merged.size(), 2U);
  EXPECT_EQ(merged[1].written, "line one line two");
}

TEST(TextCleanup, ReplacementsRejoinTheBodyEvenWithoutAMatch) {
  // With at least one replacement the text is split into words and joined with single spaces, even
  // if nothing matches; with none it is returned untouched.
  EXPECT_EQ(cleanup::apply_replacements("a\n b", {{{"zzz"}, "Z"}}), "a b");
  EXPECT_EQ(cleanup::apply_replacements("a\n b", {}), "a\n b");
}

settings::AppSettings with_custom_words(std::vector<std::string> words) {
  auto settings = english();
  settings.custom_words = std::move(words);
  return settings;
}

TEST(TextCleanup, CustomWordsCorrectNearMisses) {
  const auto settings = with_custom_words({"Kubernetes", "Anna", "Müller", "AT&T", "Visual Studio Code", "kubectl"});
  // "kubernetis" differs in one letter of ten and is corrected, taking over a capital first letter
  // or all capitals and keeping the marks around it. "Annas" differs from "Anna" by one letter of
  // five, 0.2, and stays. "muller" stays although only the umlaut differs. Several spoken words
  // can match one entry: "at and t" gives "AT&T".
  expect_cases(settings, {
                             {"deploy to kubernetis now", "deploy to Kubernetes now"},
                             {"Kubernetis is up", "Kubernetes is up"},
                             {"KUBERNETIS", "KUBERNETES"},
                             {"run (kubernetis).", "run (Kubernetes)."},
                             {"(Kubectel get pods", "(kubectl get pods"},
                             {"Annas book", "Annas book"},
                             {"ask muller", "ask muller"},
                             {"call at and t", "call AT&T"},
                             {"open visual studio coat", "open Visual Studio Code"},
                         });
}

TEST(TextCleanup, KnownWordsAreNeverCorrected) {
  const auto lexicons = testing::lexicons_from({}, {"kubernetis"});
  // The same near miss as in the test above, one letter of ten, but the word is in the known list
  // and so stays.
  expect_cases(with_custom_words({"Kubernetes"}), {{"kubernetis", "kubernetis"}}, lexicons.top_en());
}

TEST(TextCleanup, TheSoundCodeBonusAndTheThreshold) {
  // mike/mick: distance 2 of 4 (0.5), same sound code m2: 0.15 is below 0.18.
  expect_cases(with_custom_words({"Mick"}), {{"ask mike", "ask Mick"}});
  // hello/jello: 0.2 without a sound match stays.
  expect_cases(with_custom_words({"Jello"}), {{"hello", "hello"}});
  auto strict = with_custom_words({"Kubernetes"});
  // A distance has to be below the threshold, so 0.0 switches off the correction of near misses.
  strict.word_correction_threshold = 0.0;
  expect_cases(strict, {{"kubernetis", "kubernetis"}});
  // The words are joined with single spaces even when none is corrected.
  EXPECT_EQ(cleanup::correct_custom_words("a\n  b", {"Kubernetes"}, {}, 0.0), "a b");
}

TEST(TextCleanup, CustomWordsComeFromPersonalThenSharedLists) {
  auto settings = with_custom_words({});
  settings.shared_dictionaries = {shared_dictionary({"Kubernetes"})};
  EXPECT_EQ(clean("kubernetis", settings).text, "Kubernetes");
}

TEST(TextCleanup, FillersFollowTheInterfaceLanguage) {
  auto settings = english();
  // A filler goes with the mark after it, as in "uh,", but only as a whole word: "umbrella" stays.
  // The three "I" become one in the same run, and a text of fillers alone ends up empty.
  expect_cases(settings, {
                             {"um so uh, I think I I I think", "so I think I think"},
                             {"Uh. Yes, hmm, umbrella", "Yes, umbrella"},
                             {"uh um", ""},
                             {"", ""},
                         });
  settings.app_language = "de";
  // "um" is an ordinary German word and stays, as does "uh"; the stutter is still collapsed,
  // because that step does not depend on the language.
  expect_cases(settings, {
                             {"um so uh, I think I I I think", "um so uh, I think I think"},
                             {"Äh, ich denke ähm das passt", "ich denke das passt"},
                         });
  // The part before the underscore decides, so "ru_RU" selects the Russian fillers.
  settings.app_language = "ru_RU";
  expect_cases(settings, {{"Хм, это ммм хорошо", "это хорошо"}});
  settings.app_language = "eng";  // not a two-letter code: the default list
  expect_cases(settings, {{"um uh yes", "um yes"}});
}

TEST(TextCleanup, CustomFillerWordsReplaceTheBuiltInList) {
  auto settings = english();
  // An empty list that is set means no fillers at all; it does not fall back to the built-in ones.
  settings.custom_filler_words = std::vector<std::string>{};
  expect_cases(settings, {{"um so", "um so"}});
  // The blank entries have no effect. "um" stays because the built-in list is replaced and not
  // extended.
  settings.custom_filler_words = std::vector<std::string>{"so", " ", "", "a+b", "(x"};
  // Escaped words match literally; "(x" needs a word boundary before "(".
  expect_cases(settings, {{"um so, Hello, world. a+b (x", "um Hello, world. (x"}});
}

TEST(TextCleanup, StuttersOfThreeOrMoreCollapse) {
  // Copies are compared without regard to case and the first spelling is kept, with any white
  // space between them. Two copies, copies with commas between them and repeated digits stay as
  // they are.
  expect_cases(english(), {
                              {"the the the cat", "the cat"},
                              {"The the THE cat", "The cat"},
                              {"the the cat", "the the cat"},
                              {"no, no, no", "no, no, no"},
                              {"1 1 1 go", "1 1 1 go"},
                              {"ja  ja\tja\nja", "ja"},
                          });
}

TEST(TextCleanup, AFailureAfterTheSnippetStepKeepsThatText) {
  // Created before the failing calls, since it collects only lines logged while it lives.
  testing::LogCapture log;
  const auto kept =
      cleanup::run_guarded("as it stood", [](std::string) -> std::string { throw std::runtime_error("boom"); });
  EXPECT_EQ(kept, "as it stood");
  // An int is no std::exception and has no message, so the log names an unknown panic instead; the
  // text is kept all the same.
  EXPECT_EQ(cleanup::run_guarded("x", [](std::string) -> std::string { throw 42; }), "x");
  EXPECT_THAT(log.lines(),
              ::testing::Contains("[parlavo_app_lib::managers::transcription] [error] Optional transcription text "
                                  "post-processing panicked: boom; using the raw transcription"));
  EXPECT_THAT(log.lines(), ::testing::Contains(::testing::HasSubstr("panicked: unknown panic;")));
}

TEST(TextCleanup, IllFormedInputIsCleanedAsReplacementCharacters) {
  // \xC3 opens a two-byte character but a space follows, so it becomes U+FFFD. The remaining steps
  // still run: "uh" is gone.
  EXPECT_EQ(clean("uh caf\xC3 ok", english()).text, "caf\uFFFD ok");
}

}  // namespace
}  // namespace parlavo::pipeline
