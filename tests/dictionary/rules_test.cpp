// The entry rules, the sanitizers, the sync keys and the hold of the
// dictionary's writers.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "dictionary/rules.hpp"
#include "dictionary/sweep_hold.hpp"
#include "support.hpp"

namespace parlavo::dictionary_test {
namespace {

using namespace parlavo::dictionary;
using dictionary_rules::FieldViolation;
using settings::SpokenReplacement;
using settings::TextSnippet;

// Takes a string and not a char, so that characters of several bytes such as "ü" can be repeated
// whole.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(DictionaryRules, FieldRuleTakesTheFirstFailingTest) {
  struct Case {
    std::string text;
    std::optional<FieldViolation> expected;
  };
  // The order of the tests is empty, too long, control character, placeholder: 81 letters followed
  // by `${` report the length, and \x01 before `${` reports the control character. Trimming covers
  // the wide blank U+3000 as well. A placeholder needs `$` and `{` side by side. The literal after
  // \x7f is split because the hex escape would otherwise swallow the "b".
  const Case cases[] = {
      {"", FieldViolation::Empty},
      {" \u3000\t ", FieldViolation::Empty},
      {repeat("a", 80), std::nullopt},
      {repeat("a", 81), FieldViolation::TooLong},
      {repeat("ü", 80), std::nullopt},  // two bytes each: characters count
      {repeat("ü", 81), FieldViolation::TooLong},
      {"  " + repeat("a", 80) + " ", std::nullopt},  // counted after trimming
      {"a\tb", FieldViolation::ControlCharacter},
      {"ab\t", std::nullopt},  // trimmed away, not tested
      {"a\u0085b", FieldViolation::ControlCharacter},
      {"a\x7f" "b", FieldViolation::ControlCharacter},
      {"a${b}", FieldViolation::Placeholder},
      {"a$b{c}", std::nullopt},
      {repeat("a", 81) + "${", FieldViolation::TooLong},
      {"\x01${", FieldViolation::ControlCharacter},
  };
  for (const auto& c : cases) EXPECT_EQ(dictionary_rules::check_field(c.text), c.expected) << c.text;
}

TEST(DictionaryRules, SnippetTextAllowsLineFeedsOnly) {
  struct Case {
    std::string text;
    std::optional<FieldViolation> expected;
  };
  // Carriage return and tab stay forbidden, so text with \r\n line ends is refused, not converted.
  // `${` is allowed here, unlike in a field. The 2000 pairs make 4000 characters, within the limit
  // that 4001 exceeds; line feeds alone count as empty.
  const Case cases[] = {
      {"Regards\nTeam B", std::nullopt},
      {"Regards\r\nTeam B", FieldViolation::ControlCharacter},
      {"a\tb", FieldViolation::ControlCharacter},
      {"a${b}", std::nullopt},
      {repeat("x\n", 2000), std::nullopt},
      {repeat("x", 4001), FieldViolation::TooLong},
      {"\n\n", FieldViolation::Empty},
  };
  for (const auto& c : cases) EXPECT_EQ(dictionary_rules::check_snippet_text(c.text), c.expected) << c.text;
}

TEST(DictionaryRules, SanitizersKeepTheFirstValidUniqueEntries) {
  // Uniqueness compares the stored text as it is: "zug" and "Zug " with its trailing blank are
  // both distinct from "Zug" and are kept untrimmed. Rejected are the second "Zug", the empty word
  // and the placeholder.
  auto words = dictionary_rules::sanitize_words({"Zug", "zug", "Zug", "Zug ", "", "a${b}", "Bahn"});
  EXPECT_EQ(words.kept, (std::vector<std::string>{"Zug", "zug", "Zug ", "Bahn"}));
  EXPECT_EQ(words.rejected, 3u);

  // For a repeated spoken form the first entry wins, so "Kubernetes Engine" is dropped. The other
  // two fail on their written side, one empty and one of 81 characters.
  auto replacements = dictionary_rules::sanitize_replacements({rep("k8s", "Kubernetes"),
                                                               rep("k8s", "Kubernetes Engine"),
                                                               rep("empty", ""),
                                                               rep("long", repeat("w", 81)),
                                                               {"ok", "fine", true, settings::ReplacementSource::learned()}});
  ASSERT_EQ(replacements.kept.size(), 2u);
  EXPECT_EQ(replacements.kept[0].written, "Kubernetes");
  EXPECT_EQ(replacements.kept[1].source, settings::ReplacementSource::learned());
  EXPECT_EQ(replacements.rejected, 3u);

  // A snippet rejected for its text does not take its trigger phrase.
  auto snippets = dictionary_rules::sanitize_snippets({{"sig", "a\r\nb"},
                                                       {"sig", "Regards\nTeam"},
                                                       {"two\nlines", "x"},
                                                       {"sig", "again"}});
  // The three rejected entries fail for different reasons: a carriage return in the text, a line
  // feed in the trigger phrase, and a trigger phrase already taken.
  EXPECT_EQ(snippets.kept, (std::vector<TextSnippet>{{"sig", "Regards\nTeam"}}));
  EXPECT_EQ(snippets.rejected, 3u);
}

TEST(DictionaryRules, SanitizersKeepAtMostFiveThousand) {
  std::vector<std::string> words;
  // All 5003 words are valid and distinct, so the three rejected ones can come only from the
  // limit. The first 5000 stay, ending at "w4999".
  for (int i = 0; i < 5003; ++i) words.push_back("w" + std::to_string(i));
  auto result = dictionary_rules::sanitize_words(words);
  ASSERT_EQ(result.kept.size(), 5000u);
  EXPECT_EQ(result.kept.back(), "w4999");
  EXPECT_EQ(result.rejected, 3u);
}

TEST(DictionaryRules, WireEntriesListWordsThenReplacementsThenSnippets) {
  // Duplicates are listed as often as they occur; folding them is not the task of `wire_entries`.
  auto keys = dictionary_sync::wire_entries({"Zug", "Zug"}, {rep("k8s", "Kubernetes")}, {{"sig", "x"}});
  EXPECT_EQ(keys, (std::vector<settings::DictionaryKey>{
                      {"word", "Zug"}, {"word", "Zug"}, {"replacement", "k8s"}, {"snippet", "sig"}}));
}

TEST(SweepHold, TryFailsWhileHeldAndWaitersAreServedInOrder) {
  dictionary_sweep::SweepLock lock;
  // Kept in an optional so that the hold can be released at a chosen moment, once all waiters are
  // queued.
  auto first = std::make_optional(lock.hold());
  EXPECT_FALSE(lock.try_hold());

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    // `i` is captured by value because the loop moves on while the thread waits. The number is
    // recorded while the hold is still owned, so `order` shows the sequence in which the hold was
    // granted.
    waiters.emplace_back([&, i] {
      auto guard = lock.hold();
      std::lock_guard order_lock(order_mutex);
      order.push_back(i);
    });
    // The next waiter starts only once this one is in the queue.
    while (lock.waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
  }
  EXPECT_FALSE(lock.try_hold());
  first.reset();
  // Joining first makes it sound to read `order` without its mutex and ensures that each waiter
  // has given its hold back.
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(lock.held());
  // The hold obtained here is a temporary and ends with the statement.
  EXPECT_TRUE(lock.try_hold().has_value());
}

}  // namespace
}  // namespace parlavo::dictionary_test
