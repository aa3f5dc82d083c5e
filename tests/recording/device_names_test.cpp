#include <gtest/gtest.h>

#include "managers/audio/device_names.hpp"

namespace parlavo::recording {
namespace {

TEST(NormalizeDeviceName, FoldsDuplicatePrefixesSpacingAndCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2- USB Mic", "usb mic"},
      {"USB Mic", "usb mic"},
      {"Mikrofon (2- USB Mic)", "mikrofon (usb mic)"},
      {"[3- Headset] Input", "[headset] input"},
      {"12- 3- Studio", "studio"},       // a second prefix right behind is dropped too
      {"2-USB Mic", "2-usb mic"},        // no space after the hyphen: kept
      {"2 - Mic", "2 - mic"},            // no hyphen right after the digits: kept
      {"Mic 2- Left", "mic 2- left"},    // digits not at a segment start: kept
      {"  Line \t  In  ", "line in"},
      {"ÄUSSERES Mikro", "äusseres mikro"},
      {"2- ", "2-"},                     // folds to nothing: folded without prefix removal
      {"", ""},
  };
  for (const auto& [name, folded] : cases) EXPECT_EQ(normalize_device_name(name), folded) << name;
}

TEST(MatchPriorityList, ExactThenFoldedThenDefaultEntryInListOrder) {
  const std::vector<std::string> devices = {"USB Mic", "2- USB Mic", "Built-in Microphone", "Headset"};
  struct Case {
    std::vector<std::string> list;
    std::optional<PriorityMatch> expected;
  };
  const std::vector<Case> cases = {
      {{"Headset"}, PriorityMatch{"Headset", "Headset", 0, MatchKind::Exact}},
      {{"Gone", "  ", "built-in   microphone"},
       PriorityMatch{"built-in   microphone", "Built-in Microphone", 2, MatchKind::Folded}},
      {{"Gone", "DeFault", "Headset"}, PriorityMatch{"DeFault", std::nullopt, 1, MatchKind::DefaultEntry}},
      {{"default "}, std::nullopt},  // not exactly the placeholder, names no device
      // The candidate sharing the longest prefix with the entry wins …
      {{"2- usb mic"}, PriorityMatch{"2- usb mic", "2- USB Mic", 0, MatchKind::Folded}},
      // … then the one of the nearest length.
      {{"usb mic"}, PriorityMatch{"usb mic", "USB Mic", 0, MatchKind::Folded}},
      {{"3- USB Mic"}, PriorityMatch{"3- USB Mic", "2- USB Mic", 0, MatchKind::Folded}},
      {{"Nothing", "Else"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(match_priority_list(c.list, devices), c.expected) << ::testing::PrintToString(c.list);
}

TEST(MatchPriorityList, IdenticalNamesResolveToTheFirstListed) {
  auto match = match_priority_list({"Mic"}, {"Other", "Mic", "Mic"});
  ASSERT_TRUE(match);
  EXPECT_EQ(match->device_name, "Mic");
  EXPECT_EQ(match->kind, MatchKind::Exact);
}

TEST(CleanPriorityEntries, TrimsDropsBlanksAndRepeatsAndSpellsThePlaceholderInLowerCase) {
  EXPECT_EQ(clean_priority_entries({"  Headset ", "", "DEFAULT", "Headset", "   ", "default", "USB"}),
            (std::vector<std::string>{"Headset", "default", "USB"}));
}

}  // namespace
}  // namespace parlavo::recording
