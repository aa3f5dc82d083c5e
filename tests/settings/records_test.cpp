/*
 * Checks the readers and writers of the single settings records without a store: key bindings,
 * dictionary entries, voice styles and the mute marker. Tables pair a stored JSON text with the
 * expected result or the exact error message, so the wording of the errors is part of what is
 * fixed here. Records have two output forms: serialize appends text with the fields in declaration
 * order, while to_json_value builds a JSON value whose keys are sorted. The voice style tests also
 * cover the pass that completes and corrects a list in place.
 */
#include <gtest/gtest.h>

#include "runtime/json.hpp"
#include "settings/dictionary_records.hpp"
#include "settings/records_json.hpp"
#include "settings/voice_styles.hpp"

namespace parlavo::settings {
namespace {

using nlohmann::json;

// "ok" or "error: <message>" for a read.
template <class T>
std::string outcome(const Result<T>& read) {
  // Success gives no detail, so a table row with "ok" says only that the value was accepted, not
  // what was read.
  return read ? "ok" : "error: " + read.error().message;
}

// Makes the reader a template argument, so readers with different result types all become the same
// plain function type and fit in one table column.
template <auto Reader>
std::string outcome_of(const char* stored) {
  return outcome(Reader(json::parse(stored)));
}

TEST(SettingsShortcutBindingRecord, ReadsObjectAndArrayFormsStrictly) {
  // The object form ignores unknown keys such as `colour`, while the array form needs exactly five
  // elements, and too few and too many have different messages. When several fields are missing,
  // the first in declaration order is named: without `id` and `name` the error speaks of `id`. A
  // null is no substitute for a string.
  const struct {
    const char* stored;
    std::string expected;
  } cases[] = {
      {R"({"id":"t","name":"T","description":"D","default_binding":"a","current_binding":"b","colour":1})", "ok"},
      {R"(["t","T","D","a","b"])", "ok"},
      {R"(["t","T","D","a"])", "error: invalid length 4, expected struct ShortcutBinding with 5 elements"},
      {R"(["t","T","D","a","b","c"])", "error: invalid length 6, expected fewer elements in array"},
      {R"({"id":"t","name":"T","default_binding":"a","current_binding":"b"})", "error: missing field `description`"},
      {R"({"description":"D","default_binding":"a","current_binding":"b"})", "error: missing field `id`"},
      {R"({"id":"t","name":"T","description":"D","default_binding":"a","current_binding":null})",
       "error: invalid type: null, expected a string"},
      {R"({"id":"t","name":"T","description":"D","default_binding":"a","current_binding":5})",
       "error: invalid type: integer `5`, expected a string"},
      {R"("ctrl+space")", "error: invalid type: string \"ctrl+space\", expected struct ShortcutBinding"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_shortcut_binding(json::parse(c.stored))), c.expected) << c.stored;

  EXPECT_EQ(outcome(read_bindings(json::parse("null"))), "error: invalid type: null, expected a map");
  // An empty map is valid and stays empty; the reader adds no default bindings.
  EXPECT_EQ(read_bindings(json::object())->size(), 0U);
  // A record whose id differs from its key is kept as it stands.
  const auto map = read_bindings(json::parse(R"({"transcribe":["cancel","T","D","a","b"]})"));
  ASSERT_TRUE(map);
  // The outer key stays `transcribe` although the record inside calls itself `cancel`. The same
  // case shows that a map value may use the array form.
  EXPECT_EQ(map->at("transcribe").id, "cancel");
}

TEST(SettingsShortcutBindingRecord, DefaultMapAndItsForms) {
  const auto defaults = default_bindings();
  ASSERT_EQ(defaults.size(), 6U);
  // Holds for the whole default map: a record is filed under its own id, and its current key
  // starts out equal to its default.
  for (const auto& [id, binding] : defaults) {
    EXPECT_EQ(binding.id, id);
    EXPECT_EQ(binding.default_binding, binding.current_binding);
  }
  EXPECT_EQ(defaults.at("transcribe_with_post_process").current_binding, "ctrl+super");
  std::string reply;
  // Appends to the string it is given, so `reply` starts empty. Compare the field order with the
  // sorted keys of the value form below.
  defaults.at("transcribe").serialize(reply);
  EXPECT_EQ(reply, R"({"id":"transcribe","name":"Transcribe","description":"Converts your speech into text.",)"
                   R"("default_binding":"ctrl+space","current_binding":"ctrl+space"})");
  EXPECT_EQ(to_json_value(defaults.at("cancel")).dump(),
            R"({"current_binding":"escape","default_binding":"escape","description":"Cancels the current recording.",)"
            R"("id":"cancel","name":"Cancel"})");
}

TEST(SettingsDictionaryRecords, ReplacementAndSourceForms) {
  // A `source` may be absent, which gives manual, but it may not be null or a bare string. It can
  // be an object, with `kind` at any position, or an array whose first element is the kind. The
  // kind is not counted in the array's length, so `["shared"]` fails with length 0. Keys that the
  // kind does not use are ignored, like `file` beside `manual`.
  const struct {
    const char* stored;
    std::string expected;  // reply form, or the error
  } cases[] = {
      {R"({"spoken":"a","written":"b"})", R"({"spoken":"a","written":"b","learned":false,"source":{"kind":"manual"}})"},
      {R"({"spoken":"a","written":"b","learned":true})",
       R"({"spoken":"a","written":"b","learned":true,"source":{"kind":"manual"}})"},
      {R"({"spoken":"a","written":"b","source":{"file":"w.txt","kind":"imported"}})",
       R"({"spoken":"a","written":"b","learned":false,"source":{"kind":"imported","file":"w.txt"}})"},
      {R"({"spoken":"a","written":"b","source":{"kind":"manual","file":"x"},"extra":1})",
       R"({"spoken":"a","written":"b","learned":false,"source":{"kind":"manual"}})"},
      {R"({"spoken":"a","written":"b","source":{"kind":"shared","dictionary":"d1"}})",
       R"({"spoken":"a","written":"b","learned":false,"source":{"kind":"shared","dictionary":"d1"}})"},
      {R"({"spoken":"a","written":"b","source":["imported","f.csv"]})",
       R"({"spoken":"a","written":"b","learned":false,"source":{"kind":"imported","file":"f.csv"}})"},
      {R"(["a","b"])", R"({"spoken":"a","written":"b","learned":false,"source":{"kind":"manual"}})"},
      {R"(["a"])", "error: invalid length 1, expected struct SpokenReplacement with 4 elements"},
      {R"(["a","b",false,{"kind":"manual"},5])", "error: invalid length 5, expected fewer elements in array"},
      {R"({"spoken":"a","written":"b","learned":null})", "error: invalid type: null, expected a boolean"},
      {R"({"spoken":"a","written":"b","source":null})",
       "error: invalid type: null, expected internally tagged enum ReplacementSource"},
      {R"({"spoken":"a","written":"b","source":"manual"})",
       "error: invalid type: string \"manual\", expected internally tagged enum ReplacementSource"},
      {R"({"spoken":"a","written":"b","source":{}})", "error: missing field `kind`"},
      {R"({"spoken":"a","written":"b","source":{"kind":"Manual"}})",
       "error: unknown variant `Manual`, expected one of `manual`, `learned`, `imported`, `shared`"},
      {R"({"spoken":"a","written":"b","source":{"kind":"imported"}})", "error: missing field `file`"},
      {R"({"spoken":"a","written":"b","source":["shared"]})",
       "error: invalid length 0, expected struct variant ReplacementSource::Shared with 1 element"},
  };
  // The text is built anew for each case, because the writer puts its output into the string it
  // was constructed with.
  for (const auto& c : cases) {
    const auto read = read_spoken_replacement(json::parse(c.stored));
    std::string text;
    if (read) {
      ObjectWriter object(text);
      // Replacements are written as a list under a key, so the single record is wrapped in one and
      // the wrapping is cut off again.
      serialize_replacements(object, "r", {*read});
      object.end();
      // The opening `{"r":[` is 6 characters and the closing `]}` is 2, so the record is what
      // remains from position 6 with 8 characters fewer.
      text = text.substr(6, text.size() - 8);  // {"r":[ … ]}
    } else {
      text = "error: " + read.error().message;
    }
    EXPECT_EQ(text, c.expected) << c.stored;
  }
}

TEST(SettingsDictionaryRecords, SharedAndVanishedDictionaries) {
  // Only `id`, `name` and `role` are required here. The lists come out empty and `since` has no
  // value, yet the reply writes all of them, with `since` as null.
  const auto minimal = read_shared_dictionary(json::parse(R"({"id":"7","name":"Team","role":"member"})"));
  ASSERT_TRUE(minimal);
  EXPECT_TRUE(minimal->words.empty());
  EXPECT_FALSE(minimal->since);
  std::string reply;
  minimal->serialize(reply);
  EXPECT_EQ(reply, R"({"id":"7","name":"Team","role":"member","words":[],"replacements":[],"snippets":[],)"
                   R"("since":null,"mirror":[],"mine":[]})");

  // Errors from nested records come through unchanged, without naming the list they sit in: the
  // null `source` inside `replacements` gives the same message as for a single replacement.
  const struct {
    const char* stored;
    std::string expected;
  } cases[] = {
      {R"({"id":"7","name":"Team"})", "error: missing field `role`"},
      {R"({"id":"7","name":"Team","role":"owner","since":3})", "error: invalid type: integer `3`, expected a string"},
      {R"({"id":"7","name":"T","role":"owner","replacements":[{"spoken":"a","written":"b","source":null}]})",
       "error: invalid type: null, expected internally tagged enum ReplacementSource"},
      {R"({"id":"7","name":"T","role":"owner","mine":[{"kind":"snippet","spoken":"x"}]})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_shared_dictionary(json::parse(c.stored))), c.expected);

  // The count must fit in 32 unsigned bits: 4294967295 is the largest accepted value and
  // 4294967296 fails. An integer out of range is an invalid value, whereas 3.5 is an invalid type.
  const struct {
    const char* entries;
    std::string expected;
  } entries[] = {
      {"4294967295", "ok"},
      {"4294967296", "error: invalid value: integer `4294967296`, expected u32"},
      {"-1", "error: invalid value: integer `-1`, expected u32"},
      {"3.5", "error: invalid type: floating point `3.5`, expected u32"},
  };
  for (const auto& e : entries) {
    // Joins the number in as text, so that the JSON parser decides whether it is an integer or a
    // floating point value.
    const auto stored = std::string(R"({"id":"1","name":"n","entries":)") + e.entries + "}";
    EXPECT_EQ(outcome(read_vanished_shared_dictionary(json::parse(stored))), e.expected) << e.entries;
  }
  EXPECT_EQ(outcome(read_vanished_shared_dictionary(json::parse(R"({"id":"1","name":"n"})"))),
            "error: missing field `entries`");
}

TEST(SettingsDictionaryRecords, StoreFormRoundTrips) {
  // Filled by position, so the order of the members matters: id, name, role, words, replacements,
  // snippets, since, mirror and mine. No list is left empty, so a field lost on the way would
  // break the comparison.
  SharedDictionary dictionary{"d1",
                              "Team",
                              "owner",
                              {"w"},
                              {{"s", "w", true, ReplacementSource::imported("f.txt")}},
                              {{"sig", "Best\nregards"}},
                              "stamp-1",
                              {{"word", "w"}},
                              {{"replacement", "s"}}};
  const auto value = to_json_value(dictionary);
  // `file` sorts before `kind` in the stored form, so the reader has to find the kind wherever it
  // stands.
  EXPECT_EQ(value["replacements"][0]["source"].dump(), R"({"file":"f.txt","kind":"imported"})");
  EXPECT_EQ(read_shared_dictionary(value).value(), dictionary);
  VanishedSharedDictionary vanished{"d2", "Old", 12, {"a"}, {{"x", "y", false, ReplacementSource::manual()}}, {}};
  EXPECT_EQ(read_vanished_shared_dictionary(to_json_value(vanished)).value(), vanished);
}

TEST(SettingsVoiceStyles, EnsureDefaultsCompletesAndNormalises) {
  std::vector<VoiceStyle> empty;
  // The result tells whether the list was changed. The second call finds a complete list and
  // returns false, and a caller can use that to avoid a needless write.
  EXPECT_TRUE(ensure_voice_style_defaults(empty));
  EXPECT_EQ(empty, default_voice_styles());
  EXPECT_FALSE(ensure_voice_style_defaults(empty));

  std::vector<VoiceStyle> chat_only{{"chat", false, "sehr_locker", "kurz"}};
  // The existing style keeps its place and its values, disabled state and addendum included. The
  // missing ones are appended after it, `mail` before `editor`.
  EXPECT_TRUE(ensure_voice_style_defaults(chat_only));
  ASSERT_EQ(chat_only.size(), 3U);
  EXPECT_EQ(chat_only[0], (VoiceStyle{"chat", false, "sehr_locker", "kurz"}));
  EXPECT_EQ(chat_only[1], (VoiceStyle{"mail", true, "sachlich", ""}));
  EXPECT_EQ(chat_only[2].id, "editor");

  // Variants are checked per style: `sehr_locker` is accepted for chat above but not for mail,
  // which falls back to its default `sachlich`. An empty variant is replaced as well. A style with
  // an unknown id keeps its variant, whatever it says.
  std::vector<VoiceStyle> odd{{"mail", true, "sehr_locker", ""},
                              {"chat", true, "foermlich", ""},
                              {"editor", true, "", ""},
                              {"Mail", true, "whatever", ""}};
  EXPECT_TRUE(ensure_voice_style_defaults(odd));
  ASSERT_EQ(odd.size(), 4U);  // `Mail` is not `mail`, but `mail` is present already
  EXPECT_EQ(odd[0].variant, "sachlich");
  EXPECT_EQ(odd[1].variant, "locker");
  EXPECT_EQ(odd[2].variant, "standard");
  EXPECT_EQ(odd[3].variant, "whatever");

  std::vector<VoiceStyle> foreign_only{{"Mail", true, "x", ""}};
  ensure_voice_style_defaults(foreign_only);
  // Ids are compared with regard to case, so `Mail` does not stand in for `mail`: the foreign
  // entry stays and all three defaults join it.
  EXPECT_EQ(foreign_only.size(), 4U);
}

// The limit is 300 scalar values, not bytes. 300 two-byte characters take 600 bytes and stay
// whole, and 301 four-byte ones are cut to 300, which is 1200 bytes, without splitting a
// character.
TEST(SettingsVoiceStyles, AddendumIsCutByScalarValues) {
  const auto repeat = [](std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  EXPECT_EQ(clamp_voice_style_addendum(repeat("a", 300)), repeat("a", 300));
  EXPECT_EQ(clamp_voice_style_addendum(repeat("a", 301)), repeat("a", 300));
  EXPECT_EQ(clamp_voice_style_addendum(repeat("\xC3\xA4", 300)), repeat("\xC3\xA4", 300));
  EXPECT_EQ(clamp_voice_style_addendum(repeat("\xF0\x9F\x98\x80", 301)), repeat("\xF0\x9F\x98\x80", 300));
  std::vector<VoiceStyle> styles{{"other", true, "v", repeat("b", 400)}};
  EXPECT_TRUE(ensure_voice_style_defaults(styles));
  // The limit applies to a style with an unknown id too. The three added defaults already make the
  // call return true, so it is this size that shows the cut from 400.
  EXPECT_EQ(styles[0].addendum.size(), 300U);
}

TEST(SettingsVoiceStyles, ValueFormsOfStylesPairsAndMarker) {
  const struct {
    // A plain function pointer, filled with instances of outcome_of, lets one table cover three
    // readers.
    std::string (*read)(const char*);
    const char* stored;
    std::string expected;
  } cases[] = {
      {outcome_of<read_voice_styles>, R"([{"id":"mail","enabled":true,"variant":"x","colour":"red"}])",
       "error: missing field `addendum`"},
      {outcome_of<read_voice_styles>, R"([{"id":"mail","enabled":1,"variant":"x","addendum":""}])",
       "error: invalid type: integer `1`, expected a boolean"},
      {outcome_of<read_voice_styles>, R"([["mail",true,"x"]])",
       "error: invalid length 3, expected struct VoiceStyle with 4 elements"},
      {outcome_of<read_voice_styles>, "null", "error: invalid type: null, expected a sequence"},
      {outcome_of<read_word_pairs>, R"([{"spoken":"a"}])", "error: missing field `written`"},
      {outcome_of<read_word_pairs>, R"([5])", "error: invalid type: integer `5`, expected struct WordPair"},
      {outcome_of<read_pending_mute_restore>, R"({"previous_muted":"yes"})",
       "error: invalid type: string \"yes\", expected a boolean"},
      {outcome_of<read_pending_mute_restore>, R"([true,false])",
       "error: invalid length 2, expected fewer elements in array"},
      {outcome_of<read_pending_mute_restore>, "true",
       "error: invalid type: boolean `true`, expected struct PendingMuteRestore"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.stored), c.expected) << c.stored;

  // Null means that there is no marker, while an empty object or array is a marker whose previous
  // state is unknown. The field is optional, so the array form may also be shorter than the
  // record, though not longer, as the `[true,false]` case above shows.
  const struct {
    const char* stored;
    std::optional<PendingMuteRestore> expected;
  } markers[] = {
      {"null", std::nullopt},
      {"{}", PendingMuteRestore{}},
      {R"({"previous_muted":null})", PendingMuteRestore{}},
      {"[]", PendingMuteRestore{}},
      {"[null]", PendingMuteRestore{}},
      {R"({"previous_muted":true})", PendingMuteRestore{true}},
      {"[false]", PendingMuteRestore{false}},
  };
  for (const auto& m : markers) EXPECT_EQ(read_pending_mute_restore(json::parse(m.stored)).value(), m.expected);
  EXPECT_EQ(to_json_value(std::optional<PendingMuteRestore>{}).dump(), "null");
  // The written forms keep that difference: no marker is null, and a marker without a known state
  // is an object holding null. Reading either back gives the same value again.
  EXPECT_EQ(to_json_value(std::optional<PendingMuteRestore>{PendingMuteRestore{}}).dump(),
            R"({"previous_muted":null})");

  std::string pair;
  // The quote inside the word must come out escaped, otherwise the reply would not be valid JSON.
  WordPair{"a\"b", "c"}.serialize(pair);
  EXPECT_EQ(pair, R"({"spoken":"a\"b","written":"c"})");
}

}  // namespace
}  // namespace parlavo::settings
