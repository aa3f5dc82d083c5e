// The rules the probe applies without a field: whether a field shows a
// dictation, and which applications the exclusion list keeps out.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "delivery/fields/field_text.hpp"

namespace parlavo::delivery::fields {
namespace {

// Runs of white space count as one space and the ends are trimmed, so "Hello world " is found in
// "Hello   world\n"; the no-break space counts as white space too. Case and punctuation must
// match. A dictation that is blank after trimming is never shown, not even by an empty field.
TEST(FieldText, ShowsTheDictationAfterNormalisingWhiteSpaceOnly) {
  struct Case {
    const char* field;
    const char* dictated;
    bool shown;
  };
  for (const auto& c : {Case{"Hello   world\n", "Hello world ", true}, Case{"say Hello\tworld, ok", "Hello world,", true},
                        Case{"hello world", "Hello world", false}, Case{"Hello world", "Hello  world!", false},
                        Case{"anything", "   ", false}, Case{"", "", false}, Case{"Grüße\u00a0aus Köln", "Grüße aus", true}}) {
    EXPECT_EQ(field_shows_text(c.field, c.dictated), c.shown) << c.field << " / " << c.dictated;
  }
}

// Only the last part of the path is compared, without regard to case, outer blanks or a ".exe" on
// either side. When the path can't be read the application counts as excluded, but only if the
// list has an entry that isn't blank.
TEST(FieldText, ExclusionComparesWholeExecutableNames) {
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::vector<std::string> list;
    bool excluded;
  };
  const std::vector<Case> cases = {
      {"padded entry in another case", "/usr/share/code/Code.exe", {" Code.EXE "}, true},
      {"Windows entry names the Linux executable", "/usr/share/code/code", {"code.exe"}, true},
      {"entry without .exe matches the executable of that name", "/usr/bin/code", {"code"}, true},
      {"whole names only", "/usr/bin/codium", {"code"}, false},
      {"no patterns", "/usr/bin/code", {"cod*"}, false},
      {"empty list", "/usr/bin/code", {}, false},
      {"unreadable executable with a list", std::nullopt, {"code.exe"}, true},
      {"unreadable executable, list of blanks", std::nullopt, {"  "}, false},
      {"bare name without a folder", "slack", {"Slack"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_excluded_application(c.path, c.list), c.excluded) << c.name;
}

}  // namespace
}  // namespace parlavo::delivery::fields
