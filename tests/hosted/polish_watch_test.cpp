// The word helpers and the polish watch line.

#include <gtest/gtest.h>

#include "hosted/polish_watch.hpp"

namespace parlavo::hosted::polish_watch {
namespace {

TEST(Words, TrimToLettersAndDigitsAndUnifyDashes) {
  EXPECT_TRUE(words(" ... , -- ").empty());
  // Only the edges of a word are trimmed, so the comma in 3,5 stays. text keeps the spelling as
  // written, while key is the form for comparing: lower case, also for Ä, and with the en dash
  // turned into a hyphen.
  auto list = words("(E-Mail), Zeit–Plan 3,5 ÄRGER");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].text, "E-Mail");
  EXPECT_EQ(list[0].key, "e-mail");
  EXPECT_EQ(list[1].text, "Zeit–Plan");
  EXPECT_EQ(list[1].key, "zeit-plan");
  EXPECT_EQ(list[2].key, "3,5");
  EXPECT_EQ(list[3].key, "ärger");
}

TEST(Words, ContentWordsDropStopWordsAndFillers) {
  EXPECT_EQ(content_words(words("der the äh ok morgen")), std::vector<std::string>{"morgen"});
}

TEST(SameWord, NearMatchesOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // One differing letter is too much for words as short as haus and maus. straße and strasse are
  // two edits apart but share their first four characters, "stra", which is enough.
  const Case cases[] = {
      {"morgen", "morgens", true},  // 6 and 7 characters, one insertion
      {"haus", "maus", false},
      {"haus", "haus", false},  // equal short words are left to the exact test
      {"tisch", "tischx", true},
      {"abcde", "abcdx", true},  // first four agree
      {"xbcde", "ybcde", true},  // last four agree
      {"abcde", "xbcdy", false},
      {"straße", "strasse", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_word(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(Filler, UserWordsAreTrimmedAndLowerCased) {
  EXPECT_TRUE(is_filler("gell", {" Gell "}));
  EXPECT_TRUE(is_filler("ähm", {}));
  EXPECT_FALSE(is_filler("gell", {}));
}

TEST(Assess, DescribesWhatTheCleanupChanged) {
  struct Case {
    const char* raw;
    const char* cleaned;
    const char* line;
  };
  // Lost, added or a removed run of three words replaces "clean", and the self-correction note
  // then always follows; a clean line carries it only when it is yes. Stop words count towards
  // span but not towards lost, so "das streichen wir" gives lost=1 span=3. A changed number counts
  // on both sides, drei and 3, hence numbers=2. A dropped repetition such as "wir wir" is not
  // mentioned.
  const Case cases[] = {
      {"wir sehen uns morgen", "wir sehen uns morgen", "polish watch: clean"},
      {"ok scratch that we meet", "ok scratch that we meet", "polish watch: clean (self-correction: yes)"},
      {"bitte e mail schicken", "Bitte E-Mail schicken", "polish watch: clean (reworded=1)"},
      {"äh wir sehen uns", "wir sehen uns", "polish watch: clean (fillers=1)"},
      {"wir wir sehen uns", "wir sehen uns", "polish watch: clean"},
      {"es sind drei Tage", "es sind 3 Tage", "polish watch: clean (numbers=2)"},
      {"warte um zehn komma", "warte zehn", "polish watch: clean (fillers=1 commands=1)"},
      {"Kaffee Kuchen Torte bitte", "bitte", "polish watch: lost=3 span=3 (self-correction: no)"},
      {"das streichen wir bitte", "bitte", "polish watch: lost=1 span=3 (self-correction: yes)"},
      {"the and of", "", "polish watch: span=3 (self-correction: no)"},
      {"", "Neues Wort", "polish watch: added=2 (self-correction: no)"},
  };
  for (const auto& c : cases) EXPECT_EQ(assess(c.raw, c.cleaned, {}), c.line) << c.raw;
}

TEST(Assess, LongTextsAreNotComparedWordByWord) {
  std::string long_text;
  // Nearly all of these 4001 words are missing from "kurz", yet the line says clean because the
  // comparison is skipped. The search for a self-correction still runs on the long text.
  for (int i = 0; i < 4001; ++i) long_text += "wort" + std::to_string(i) + " ";
  EXPECT_EQ(assess(long_text, "kurz", {}), "polish watch: clean");
  EXPECT_EQ(assess(long_text + "scratch that", "kurz", {}), "polish watch: clean (self-correction: yes)");
}

TEST(Expressions, MarkdownBoldAndSelfCorrection) {
  EXPECT_TRUE(markdown_bold().matches("ein **fetter** Text"));
  EXPECT_TRUE(markdown_bold().matches("__so__"));
  // Bold must open and close on the same line.
  EXPECT_FALSE(markdown_bold().matches("**über\nzwei**"));
  EXPECT_TRUE(self_correction_verb().matches("streicht"));
  // The bare stem is not enough for the verb; "streicht" has the ending it needs.
  EXPECT_FALSE(self_correction_verb().matches("streich"));
  EXPECT_TRUE(self_correction_span().matches("das bitte streichen"));
}

}  // namespace
}  // namespace parlavo::hosted::polish_watch
