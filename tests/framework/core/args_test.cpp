/*
 * Pins down how Args turns one key of a JSON payload into a C++ value, and the exact error text
 * when it cannot. The decode helper reduces each outcome to a string, so successes and failures of
 * different types fit into one table. Required values and optional ones are covered separately,
 * because null and a missing key are errors for the first and an empty result for the second.
 */
#include "framework/command/args.hpp"

#include <gtest/gtest.h>

namespace parlavo::fw {
namespace {

using nlohmann::json;

// A record type with its own from_json, to show that decoding reaches beyond the built-in types.
struct Style {
  std::string id;
  bool include_audio = false;
};
// nlohmann finds this function by the argument's type. Both at() and get_to() throw on a missing
// key or a wrong type, and that message ends up as the reason in the decoding error.
void from_json(const json& j, Style& s) {
  j.at("id").get_to(s.id);
  j.at("include_audio").get_to(s.include_audio);
}

// Decodes `key` of `payload` as T for the command "dismiss_notice"; the
// outcome as text: the value, or the error message.
template <class T>
std::string decode(const char* payload, const char* key = "id") {
  const auto doc = json::parse(payload);
  const Args args("dismiss_notice", doc);
  auto value = args.required<T>(key);
  if (!value) return value.error().message;
  // The branches must be chosen at compile time: Style has no to_json, so the json(*value) of the
  // last branch would not compile for it.
  if constexpr (detail::is_optional_v<T>) {
    // There are two layers here: *value is the optional inside the successful result, and **value
    // is its content.
    return *value ? "ok " + json(**value).dump() : std::string("ok null");
  } else if constexpr (std::is_same_v<T, Style>) {
    return "ok " + value->id + (value->include_audio ? " audio" : "");
  } else {
    // dump() keeps the JSON form visible, so the integer 3 read as a double shows as "ok 3.0".
    return "ok " + json(*value).dump();
  }
}

// Two kinds of failure are kept apart. "invalid value" is a number of the right kind outside the
// range, such as 4294967296 for u32, whose maximum is 4294967295. "invalid type" is the wrong kind
// altogether, which includes 4.0 and 1e2 for an integer, as JSON numbers with a fraction or
// exponent are parsed as floating point.
TEST(ArgumentDecoding, ValueRulesAndExactTexts) {
  const std::string prefix = "invalid args `id` for command `dismiss_notice`: ";
  struct Case {
    std::string got, want;
  };
  // The rules are not symmetric: an integer is accepted for a double, but 1 is not accepted for a
  // bool. Unknown extra keys are ignored. In a sequence, one bad element fails the whole argument
  // and the message names that element, as with 256 for u8. The 64-bit cases sit on the limits,
  // where going through a double would lose digits.
  const std::vector<Case> cases{
      {decode<std::uint32_t>(R"({"id": 7})"), "ok 7"},
      {decode<std::uint32_t>(R"({"id": 4294967295})"), "ok 4294967295"},
      {decode<std::uint32_t>(R"({"id": 4294967296})"), prefix + "invalid value: integer `4294967296`, expected u32"},
      {decode<std::uint32_t>(R"({"id": -1})"), prefix + "invalid value: integer `-1`, expected u32"},
      {decode<std::uint32_t>(R"({"id": 1.5})"), prefix + "invalid type: floating point `1.5`, expected u32"},
      {decode<std::uint32_t>(R"({"id": 4.0})"), prefix + "invalid type: floating point `4.0`, expected u32"},
      {decode<std::uint32_t>(R"({"id": 1e2})"), prefix + "invalid type: floating point `100.0`, expected u32"},
      {decode<std::uint32_t>(R"({"id": "3"})"), prefix + "invalid type: string \"3\", expected u32"},
      {decode<std::uint32_t>(R"({"id": null})"), prefix + "invalid type: null, expected u32"},
      {decode<std::uint32_t>(R"({"other": 3})"), prefix + "missing required key id"},
      {decode<std::uint32_t>(R"({"id": 3, "unknown": true})"), "ok 3"},
      {decode<std::uint64_t>(R"({"id": 18446744073709551615})"), "ok 18446744073709551615"},
      {decode<std::int64_t>(R"({"id": -9223372036854775808})"), "ok -9223372036854775808"},
      {decode<std::int64_t>(R"({"id": 9223372036854775808})"),
       prefix + "invalid value: integer `9223372036854775808`, expected i64"},
      {decode<std::int32_t>(R"({"id": -5})"), "ok -5"},
      {decode<double>(R"({"id": 3})"), "ok 3.0"},
      {decode<double>(R"({"id": 0.25})"), "ok 0.25"},
      {decode<bool>(R"({"id": 1})"), prefix + "invalid type: integer `1`, expected a boolean"},
      {decode<std::string>(R"({"id": false})"), prefix + "invalid type: boolean `false`, expected a string"},
      {decode<std::vector<std::uint8_t>>(R"({"id": [1, 2]})"), "ok [1,2]"},
      {decode<std::vector<std::uint8_t>>(R"({"id": [1, 256]})"), prefix + "invalid value: integer `256`, expected u8"},
      {decode<std::vector<std::uint8_t>>(R"({"id": {"a": 1}})"), prefix + "invalid type: map, expected a sequence"},
      {decode<Style>(R"({"id": {"id": "warm", "include_audio": true}})"), "ok warm audio"},
      {decode<std::optional<std::uint32_t>>(R"({"id": null})"), "ok null"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the index tells which one failed.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;

  // A record's own complaint is the reason.
  const auto nested = decode<Style>(R"({"id": {"id": "warm"}})");
  // Only the prefix is compared exactly; the rest is the JSON library's own wording, so it is
  // enough that it names the missing field.
  EXPECT_TRUE(nested.starts_with(prefix)) << nested;
  EXPECT_NE(nested.find("include_audio"), std::string::npos) << nested;
}

// The result has two layers: the outer one says whether decoding worked, the inner one whether a
// value was given. Null, an empty object and an object with other keys all succeed with an empty
// inner value.
TEST(ArgumentDecoding, NullAndAMissingKeyAreTheSameForAnOptional) {
  for (const auto* payload : {R"({"level": null})", R"({})", R"({"unrelated": 1})"}) {
    const auto doc = json::parse(payload);
    auto value = Args("set_log_level", doc).optional<std::string>("level");
    ASSERT_TRUE(value) << payload;
    EXPECT_FALSE(value->has_value()) << payload;
  }
  // Optional does not mean lenient: a value that is present with the wrong type is still an error.
  const auto doc = json::parse(R"({"level": 3})");
  auto wrong = Args("set_log_level", doc).optional<std::string>("level");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message,
            "invalid args `level` for command `set_log_level`: invalid type: integer `3`, expected a string");
}

}  // namespace
}  // namespace parlavo::fw
