/*
 * Reads single JSON values into C++ types and words the errors for values that do not fit. Each
 * reader checks the JSON kind first and then, where the target is narrower, the range, and hands
 * back either the value or an error naming what was found and what was expected. The optional,
 * list and map readers are built on the plain ones and pass their errors on unchanged, so a
 * message does not say which element or key failed. Nothing is kept between calls.
 */
#include "settings/json_read.hpp"

#include <cfloat>
#include <limits>

#include "settings/reply_writer.hpp"

namespace parlavo::settings::json_read {

// Scalars are shown with their value, but arrays and objects only by kind, which keeps a message
// short however large the stored value is.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_float: {
      std::string text = "floating point `";
      append_f64(text, value.get<double>());
      return text + "`";
    }
    case json::value_t::string: {
      std::string text = "string ";
      append_json_string(text, value.get_ref<const std::string&>());
      return text;
    }
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    // Covers the kinds that JSON text cannot produce, such as the library's binary values.
    default:
      return "value";
  }
}

// For a value of the wrong JSON kind, such as text where a number belongs.
std::unexpected<Error> invalid_type(const json& found, std::string_view expected) {
  return fail("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

// For a value of the right kind that is not acceptable: 4294967296 read as a u32 gives "invalid
// value: integer `4294967296`, expected u32".
std::unexpected<Error> invalid_value(const json& found, std::string_view expected) {
  return fail("invalid value: " + describe(found) + ", expected " + std::string(expected));
}

std::unexpected<Error> invalid_length(std::size_t length, std::string_view expected) {
  return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

std::unexpected<Error> missing_field(std::string_view name) {
  return fail("missing field `" + std::string(name) + "`");
}

std::string one_of(std::span<const std::string_view> spellings) {
  const auto quoted = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  if (spellings.empty()) return "there are no variants";
  if (spellings.size() == 1) return quoted(spellings[0]);
  if (spellings.size() == 2) return quoted(spellings[0]) + " or " + quoted(spellings[1]);
  // Reached with three or more spellings, listed in the caller's order. That order is part of the
  // message text.
  std::string text = "one of ";
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    if (i != 0) text += ", ";
    text += quoted(spellings[i]);
  }
  return text;
}

std::unexpected<Error> unknown_variant(std::string_view text, std::span<const std::string_view> expected) {
  return fail("unknown variant `" + std::string(text) + "`, expected " + one_of(expected));
}

Result<bool> read_bool(const json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

namespace {

// Whole numbers (written without fraction or exponent) within [min, max].
template <class T>
Result<T> read_whole(const json& value, std::string_view expected) {
  // Must come before the signed test, because is_number_integer() is also true for unsigned
  // numbers. A count above the signed 64-bit maximum would otherwise be fetched as a signed number
  // and turn negative.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // The limit is widened to 64 bits before comparing, so nothing is cut off before the check:
    // for i32, 2147483647 passes and 2147483648 fails.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return invalid_value(value, expected);
    return static_cast<T>(n);
  }
  // The parser holds non-negative whole numbers as unsigned, so from JSON text this branch sees
  // those with a minus sign: -1 is an invalid value for u32 and reads as -1 for i32.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (n < 0) return invalid_value(value, expected);
      return static_cast<T>(n);
    } else {
      if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) {
        return invalid_value(value, expected);
      }
      return static_cast<T>(n);
    }
  }
  // Numbers written with a fraction or exponent end here as well, so 5.0 is a type error even
  // though its value is whole.
  return invalid_type(value, expected);
}

}  // namespace

Result<std::uint32_t> read_u32(const json& value) { return read_whole<std::uint32_t>(value, "u32"); }
Result<std::uint64_t> read_u64(const json& value) { return read_whole<std::uint64_t>(value, "u64"); }
Result<std::int32_t> read_i32(const json& value) { return read_whole<std::int32_t>(value, "i32"); }

Result<float> read_f32(const json& value) {
  if (!value.is_number()) return invalid_type(value, "f32");
  const double wide = value.get<double>();
  // Compared as a double before narrowing, since converting a double outside float's range is
  // undefined. For example, 1e39 becomes FLT_MAX.
  if (wide > FLT_MAX) return FLT_MAX;
  if (wide < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(wide);
}

// Whole numbers are accepted too and converted, so 2 reads as 2.0.
Result<double> read_f64(const json& value) {
  if (!value.is_number()) return invalid_type(value, "f64");
  return value.get<double>();
}

Result<std::string> read_string(const json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

// Null is a success holding an empty optional, not an error. A value of another kind still fails,
// so callers have to check the result before looking at the optional.
Result<std::optional<std::string>> read_optional_string(const json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  auto text = read_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<bool>> read_optional_bool(const json& value) {
  if (value.is_null()) return std::optional<bool>{};
  auto flag = read_bool(value);
  if (!flag) return std::unexpected(std::move(flag.error()));
  return std::optional<bool>(*flag);
}

// The first element that is not a string fails the whole list, and null is refused;
// read_optional_string_list is the one that takes null.
Result<std::vector<std::string>> read_string_list(const json& value) {
  return read_list<std::string>(value, read_string);
}

Result<std::optional<std::vector<std::string>>> read_optional_string_list(const json& value) {
  if (value.is_null()) return std::optional<std::vector<std::string>>{};
  auto list = read_string_list(value);
  if (!list) return std::unexpected(std::move(list.error()));
  return std::optional<std::vector<std::string>>(std::move(*list));
}

// One value that is not a number rejects the whole map, so a caller never gets a partly filled
// one. Numbers too large for a float are held at the limit by read_f32 and do not fail.
Result<std::map<std::string, float>> read_f32_map(const json& value) {
  if (!value.is_object()) return invalid_type(value, "a map");
  std::map<std::string, float> out;
  for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
    auto level = read_f32(member);
    if (!level) return std::unexpected(std::move(level.error()));
    out.insert_or_assign(key, *level);
  }
  return out;
}

}  // namespace parlavo::settings::json_read
