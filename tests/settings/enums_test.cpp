/*
 * Checks how settings enums are read from stored JSON and turned back into text. Each case parses
 * a JSON snippet, reads it as one enum type and compares either the resulting spelling or the
 * complete error message. The second test covers the helpers around that: code names, spelling
 * lists, lookup from plain text and type names.
 */
#include <gtest/gtest.h>

#include "runtime/json.hpp"
#include "settings/enum_json.hpp"

namespace parlavo::settings {
namespace {

using nlohmann::json;

// The text of a read: the value's spelling, or "error: <message>".
template <class E>
std::string enum_read_text(const char* stored) {
  // The snippet itself must be valid JSON, because json::parse throws otherwise; only errors from
  // read_enum come back as text.
  auto value = read_enum<E>(json::parse(stored));
  return value ? std::string(to_text(*value)) : "error: " + value.error().message;
}

TEST(SettingsEnums, ReadsAcceptedSpellingsAndRefusesOthers) {
  struct Case {
    // Points at one instantiation of enum_read_text, which lets rows for different enum types
    // share a single table.
    std::string (*read)(const char*);
    // JSON source, so a string carries its own quotes: R"("top")" is a string, while a bare 6 is a
    // number.
    const char* stored;
    // The spelling written back can differ from the one read: a stored "live" overlay style comes
    // out as "minimal".
    std::string expected;
  };
  // Spellings match exactly, with no trimming and no change of case, except for LogLevel, where
  // "DEBUG" gives debug. Retired values are still read and mapped, as "none" becomes bottom for
  // the overlay position, and error messages go on listing them. An object with a single key and a
  // null value also names a variant, but not for LogLevel. LogLevel takes whole numbers from 1 to
  // 5 instead: 3 is info, 0 and 6 are invalid values, while -1 and 3.0 are already the wrong type.
  const Case cases[] = {
      {enum_read_text<OverlayPosition>, R"("top")", "top"},
      {enum_read_text<OverlayPosition>, R"("none")", "bottom"},
      {enum_read_text<OverlayPosition>, R"("Top")",
       "error: unknown variant `Top`, expected one of `top`, `bottom`, `none`"},
      {enum_read_text<OverlayStyle>, R"("live")", "minimal"},
      {enum_read_text<OverlayStyle>, R"("Live")",
       "error: unknown variant `Live`, expected one of `none`, `live`, `minimal`"},
      {enum_read_text<Theme>, R"({"dark":null})", "dark"},
      {enum_read_text<Theme>, R"({"dark":true})", "error: invalid type: boolean `true`, expected unit variant"},
      {enum_read_text<Theme>, R"({})", "error: invalid value: map, expected map with a single key"},
      {enum_read_text<Theme>, R"({"dark":null,"light":null})",
       "error: invalid value: map, expected map with a single key"},
      {enum_read_text<PasteMethod>, "null", "error: invalid type: null, expected string or map"},
      {enum_read_text<PasteMethod>, "6", "error: invalid type: integer `6`, expected string or map"},
      {enum_read_text<PasteMethod>, R"("ctrl_shift_v")", "ctrl_shift_v"},
      {enum_read_text<ModelUnloadTimeout>, R"("min5")", "min5"},
      {enum_read_text<ModelUnloadTimeout>, R"("min_5")",
       "error: unknown variant `min_5`, expected one of `never`, `immediately`, `min2`, `min5`, `min10`, `min15`, "
       "`hour1`, `sec15`"},
      {enum_read_text<ModelUnloadTimeout>, R"("Min5")",
       "error: unknown variant `Min5`, expected one of `never`, "
       "`immediately`, `min2`, `min5`, `min10`, `min15`, `hour1`, `sec15`"},
      {enum_read_text<ModelUnloadTimeout>, R"(" min5")",
       "error: unknown variant ` min5`, expected one of `never`, "
       "`immediately`, `min2`, `min5`, `min10`, `min15`, `hour1`, `sec15`"},
      {enum_read_text<AudioRetentionPeriod>, R"("days90")",
       "error: unknown variant `days90`, expected one of `days7`, `days14`, `days30`"},
      {enum_read_text<TextRetentionPeriod>, R"("days7")",
       "error: unknown variant `days7`, expected one of `days30`, `days90`, `never`"},
      {enum_read_text<RecognitionMode>, R"("remote")", "error: unknown variant `remote`, expected `local` or `hosted`"},
      {enum_read_text<KeyboardImplementation>, R"("zindle_keys")", "zindle_keys"},
      {enum_read_text<KeyboardImplementation>, R"("framework")", "framework"},
      {enum_read_text<KeyboardImplementation>, R"("global_keys")",
       "error: unknown variant `global_keys`, expected `framework` or `zindle_keys`"},
      {enum_read_text<LogLevel>, R"("DEBUG")", "debug"},
      {enum_read_text<LogLevel>, R"("Warn")", "warn"},
      {enum_read_text<LogLevel>, "3", "info"},
      {enum_read_text<LogLevel>, R"("verbose")",
       "error: unknown variant `verbose`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
      {enum_read_text<LogLevel>, "0", "error: invalid value: integer `0`, expected 1-5"},
      {enum_read_text<LogLevel>, "6", "error: invalid value: integer `6`, expected 1-5"},
      {enum_read_text<LogLevel>, "-1",
       "error: invalid type: integer `-1`, expected a string or integer representing log level"},
      {enum_read_text<LogLevel>, "2.5",
       "error: invalid type: floating point `2.5`, expected a string or integer representing log level"},
      {enum_read_text<LogLevel>, "3.0",
       "error: invalid type: floating point `3.0`, expected a string or integer representing log level"},
      {enum_read_text<LogLevel>, R"({"info":null})",
       "error: invalid type: map, expected a string or integer representing log level"},
  };
  // The stored text is added to a failure because all rows fail at this one line.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.stored), c.expected) << c.stored;
}

TEST(SettingsEnums, TextConversionsFollowTheSpellings) {
  // The code name is the C++ enumerator's own, distinct from the stored spelling: Min5 is stored
  // as min5.
  EXPECT_EQ(enum_code_name(PasteMethod::CtrlV), "CtrlV");
  EXPECT_EQ(enum_code_name(ClipboardHandling::DontModify), "DontModify");
  EXPECT_EQ(enum_code_name(ModelUnloadTimeout::Min5), "Min5");
  EXPECT_EQ(enum_code_name(KeyboardImplementation::ZindleKeys), "ZindleKeys");
  // The list keeps the order used in the error messages above, where sec15 follows hour1.
  EXPECT_EQ(enum_spellings<ModelUnloadTimeout>().back(), "sec15");
  EXPECT_EQ(enum_spellings<OverlayStyle>().size(), 2U);  // retired "live" is never written
  // Lookup from plain text keeps the case rule of the JSON read: LogLevel accepts capitals, while
  // HOUR1 is refused below.
  EXPECT_EQ(enum_from_text<LogLevel>("ERROR").value(), LogLevel::Error);
  EXPECT_EQ(enum_from_text<ModelUnloadTimeout>("hour1").value(), ModelUnloadTimeout::Hour1);
  EXPECT_FALSE(enum_from_text<ModelUnloadTimeout>("HOUR1"));
  // The type name comes without its namespace.
  EXPECT_EQ(enum_type_name<TranscribeAcceleratorSetting>(), "TranscribeAcceleratorSetting");
}

}  // namespace
}  // namespace parlavo::settings
