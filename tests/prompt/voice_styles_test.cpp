// The voice-style catalogue, the application classifier, the variant
// fallback and the term list with its budget.

#include <gtest/gtest.h>

#include <cstdint>

#include "prompt/voice_styles.hpp"
#include "tests/support/log_capture.hpp"

namespace parlavo::prompt {
namespace {

// 64-bit FNV-1a: each byte is XORed in before the multiplication, and the product wraps modulo
// 2^64, which unsigned arithmetic defines. Reading the bytes as unsigned char keeps those above
// 0x7F, as in UTF-8 umlauts, from being sign-extended into the upper bits of the hash.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The service builds its prompts from the same lines, so every byte counts:
// each line's length and FNV-1a digest as the service has them.
TEST(VoiceStyles, RuleLinesAreTheServicesBytes) {
  struct Line {
    std::string_view group, variant;
    bool german;
    std::uint64_t digest;
    std::size_t bytes;
  };
  // The rows are matched by position, so they must follow the catalogue's order of groups and
  // variants, with the German line before the English one. A changed rule line needs both its
  // digest and its byte count renewed here.
  const Line lines[] = {
      {"mail", "foermlich", true, 0x9604ed00421c39c0ull, 531},
      {"mail", "foermlich", false, 0xf5ddd4ae9473bb62ull, 346},
      {"mail", "sachlich", true, 0xcc04ffbf409b7fc0ull, 196},
      {"mail", "sachlich", false, 0x370695b9583e75aaull, 187},
      {"mail", "locker", true, 0xba73dfc88840549bull, 250},
      {"mail", "locker", false, 0x39f2033c1e28aee9ull, 239},
      {"chat", "sachlich", true, 0x1d702c3195bde0ccull, 202},
      {"chat", "sachlich", false, 0xb6056a241beccd7dull, 189},
      {"chat", "locker", true, 0x19bd0eda431720a5ull, 183},
      {"chat", "locker", false, 0x977555b3a6a08930ull, 168},
      {"chat", "sehr_locker", true, 0x255e9eeb6437a57bull, 305},
      {"chat", "sehr_locker", false, 0xd51320a891c3e8e1ull, 295},
      {"editor", "standard", true, 0x638f1b78075797baull, 184},
      {"editor", "standard", false, 0xfd391b09f26cc910ull, 178},
  };
  // One index runs through all three loops. The assertion inside stops the test before it reads
  // past the table when the catalogue has grown; the check after the loops catches a catalogue
  // that has become shorter than the table.
  std::size_t i = 0;
  for (const auto& group : VOICE_STYLES) {
    for (const auto& variant : group.variants) {
      for (bool german : {true, false}) {
        ASSERT_LT(i, std::size(lines));
        const auto& want = lines[i++];
        auto rule = german ? variant.rule_de : variant.rule_en;
        EXPECT_EQ(group.id, want.group);
        EXPECT_EQ(variant.id, want.variant);
        EXPECT_EQ(rule.size(), want.bytes) << rule;
        EXPECT_EQ(fnv1a(rule), want.digest) << rule;
      }
    }
  }
  EXPECT_EQ(i, std::size(lines));
}

// Letter case and trailing blanks make no difference, and a name may hold more than the program's
// own word, as in OUTLOOK.EXE or Thunderbird-esr. Signal Mail pins down which group wins when a
// name points to two: signal-desktop is chat, but here mail comes first.
TEST(VoiceStyles, ApplicationsFindTheirGroup) {
  struct Case {
    const char* app;
    const char* group;  // nullptr: none
  };
  const Case cases[] = {
      {"", nullptr},
      {"   ", nullptr},
      {"OUTLOOK.EXE", "mail"},
      {"Microsoft Outlook   ", "mail"},
      {"Gmail", "mail"},
      {"Microsoft Teams", "chat"},
      {"Visual Studio Code", "editor"},
      {"Cursor", "editor"},
      {"Notepad", nullptr},
      {"Signal Mail", "mail"},
      // Executables and window classes on Linux.
      {"thunderbird", "mail"},
      {"Thunderbird-esr", "mail"},
      {"slack", "chat"},
      {"discord", "chat"},
      {"signal-desktop", "chat"},
      {"telegram-desktop", "chat"},
      {"TelegramDesktop", "chat"},
      {"cursor", "editor"},
      {"gedit", nullptr},
  };
  for (const auto& c : cases) {
    const auto* group = style_for_app(c.app);
    if (c.group == nullptr) {
      EXPECT_EQ(group, nullptr) << c.app;
    } else {
      // This has to be an assertion that ends the test, since the next line dereferences the
      // pointer.
      ASSERT_NE(group, nullptr) << c.app;
      EXPECT_EQ(group->id, c.group) << c.app;
    }
  }
}

// Variant ids are compared with their case, so Foermlich is unknown and gives the default. Each
// group has its own default: sachlich for mail, locker for chat, standard for editor. An id known
// to another group does not count, which is why locker becomes standard in the editor group.
TEST(VoiceStyles, UnknownVariantsFallBackToTheDefault) {
  const auto& mail = VOICE_STYLES[0];
  EXPECT_EQ(resolve_variant_id(mail, "foermlich").id, "foermlich");
  EXPECT_EQ(resolve_variant_id(mail, "Foermlich").id, "sachlich");
  EXPECT_EQ(resolve_variant_id(mail, "").id, "sachlich");
  EXPECT_EQ(resolve_variant_id(VOICE_STYLES[1], "gone").id, "locker");
  EXPECT_EQ(resolve_variant_id(VOICE_STYLES[2], "locker").id, "standard");
}

// The budget is 600 characters, and each term after the first costs two more than its length. So
// 200 + 200 + 200 still fits, while one more character drops the last term. A first term is kept
// whole even when it exceeds the budget alone, as the 700 characters show.
TEST(TermList, TrimsAndCutsAtTheBudget) {
  const std::string a199(199, 'a'), b199(199, 'b'), c199(199, 'c');
  // Each ü is two bytes in UTF-8, so this is 300 characters in 600 bytes. Counted in bytes, it
  // would use up the budget alone, and the 298 x after it would be lost instead of just fitting.
  std::string umlauts;
  for (int i = 0; i < 300; ++i) umlauts += "ü";
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> terms;
  };
  const Case cases[] = {
      {{}, {}},
      {{"  ", "\t"}, {}},
      {{" Grafana ", "", "Kubernetes"}, {"Grafana", "Kubernetes"}},
      {{std::string(700, 'x')}, {std::string(700, 'x')}},
      {{a199, b199, c199}, {a199, b199}},  // 199 + 201 + 201 = 601
      {{std::string(200, 'a'), std::string(198, 'b'), std::string(198, 'c')},
       {std::string(200, 'a'), std::string(198, 'b'), std::string(198, 'c')}},  // exactly 600
      {{umlauts, umlauts}, {umlauts}},  // 300 + 302 characters, not bytes
      {{umlauts, std::string(298, 'x')}, {umlauts, std::string(298, 'x')}},
  };
  for (const auto& c : cases) EXPECT_EQ(term_list(c.words), c.terms);
}

TEST(TermList, LogsWhatWasLeftOut) {
  parlavo::testing::LogCapture capture;
  EXPECT_EQ(term_list({std::string(700, 'x'), "second"}).size(), 1u);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].logger, "parlavo_prompt");
  EXPECT_EQ(lines[0].message,
            "Dictation prompt term list budget (600 chars) reached after 1 of 2 dictionary word(s); 1 left out, in "
            "dictionary order");
  // Blank entries are dropped by trimming, not by the budget, so they must not be reported as left
  // out.
  parlavo::testing::LogCapture quiet;
  term_list({"  "});
  EXPECT_TRUE(quiet.lines().empty());
}

// The label is the same spelling that parsing accepts, so a value can be written out and read
// back; another word gives nullopt, not a default.
TEST(Baseline, HasTwoValues) {
  EXPECT_EQ(parse_baseline("leicht"), PostProcessBaseline::leicht);
  EXPECT_EQ(parse_baseline("stark"), PostProcessBaseline::stark);
  EXPECT_EQ(parse_baseline("roh"), std::nullopt);
  EXPECT_EQ(label(PostProcessBaseline::stark), "stark");
}

}  // namespace
}  // namespace parlavo::prompt
