#pragma once
// The strict reading kit of the settings: each reader accepts exactly one JSON
// kind and width and fails with the fixed message frames
//   "invalid type: {found}, expected {what}"
//   "invalid value: {found}, expected {what}"
//   "invalid length {n}, expected {what}"
//   "missing field `{name}`"
//   "unknown variant `{text}`, expected {list}"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/json.hpp"

namespace parlavo::settings::json_read {

using json = nlohmann::json;

// How a found value is named inside a message: null, boolean `true`,
// integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe(const json& value);

std::unexpected<Error> invalid_type(const json& found, std::string_view expected);
std::unexpected<Error> invalid_value(const json& found, std::string_view expected);
std::unexpected<Error> invalid_length(std::size_t length, std::string_view expected);
std::unexpected<Error> missing_field(std::string_view name);
std::unexpected<Error> unknown_variant(std::string_view text, std::span<const std::string_view> expected);

// "`a`" / "`a` or `b`" / "one of `a`, `b`, `c`"
std::string one_of(std::span<const std::string_view> spellings);

inline constexpr std::string_view kFewerElements = "fewer elements in array";

Result<bool> read_bool(const json& value);
Result<std::uint32_t> read_u32(const json& value);
Result<std::uint64_t> read_u64(const json& value);
Result<std::int32_t> read_i32(const json& value);
// Any number; one beyond the 32-bit range is held at the largest finite value.
Result<float> read_f32(const json& value);
Result<double> read_f64(const json& value);
Result<std::string> read_string(const json& value);
Result<std::optional<std::string>> read_optional_string(const json& value);
Result<std::optional<bool>> read_optional_bool(const json& value);
Result<std::vector<std::string>> read_string_list(const json& value);
Result<std::optional<std::vector<std::string>>> read_optional_string_list(const json& value);
Result<std::map<std::string, float>> read_f32_map(const json& value);

template <class T, class Reader>
Result<std::vector<T>> read_list(const json& value, Reader read_element) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  const auto& elements = value.get_ref<const json::array_t&>();
  std::vector<T> out;
  out.reserve(elements.size());
  for (const auto& element : elements) {
    auto item = read_element(element);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

// A record read by field: from an object by key (unknown keys skipped, the
// first absent required field reported after all present ones read) or from
// an array by position (trailing defaulted fields may be left off).
template <class Record>
struct Field {
  std::string_view name;
  bool required;
  Status (*read)(Record& record, const json& value);
};

template <auto Member, auto Reader>
Status read_into_member(auto& record, const json& value) {
  auto read = Reader(value);
  if (!read) return std::unexpected(std::move(read.error()));
  record.*Member = std::move(*read);
  return {};
}

// A field whose value `Reader` reads into `Member`.
template <auto Member, auto Reader, class Record>
constexpr Field<Record> field(std::string_view name, bool required) {
  return Field<Record>{name, required, [](Record& record, const json& value) -> Status {
                         return read_into_member<Member, Reader>(record, value);
                       }};
}

struct RecordNames {
  std::string_view struct_name;    // "struct VoiceStyle"
  std::string_view with_elements;  // "struct VoiceStyle with 4 elements"
};

// The array form: elements are the fields in declaration order; a missing
// trailing field keeps its default unless it is required; all fields are
// read before too many elements are reported.
template <class Record, class Fields>
Status read_positional(Record& record, const json& value, const Fields& fields, const RecordNames& names) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i < value.size()) {
      if (auto status = fields[i].read(record, value[i]); !status) return status;
    } else if (fields[i].required) {
      return invalid_length(value.size(), names.with_elements);
    }
  }
  if (value.size() > fields.size()) return invalid_length(value.size(), kFewerElements);
  return {};
}

// Reads the fields of `record` from `value`. `fields` is a range of
// descriptors with `name`, `required` and `read`.
template <class Record, class Fields>
Status read_record_into(Record& record, const json& value, const Fields& fields, const RecordNames& names) {
  if (value.is_object()) {
    std::array<bool, 16> seen{};
    static_assert(std::tuple_size_v<Fields> <= 16, "records read this way have few fields");
    for (const auto& [key, member] : value.template get_ref<const json::object_t&>()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != key) continue;
        if (auto status = fields[i].read(record, member); !status) return status;
        seen[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) return missing_field(fields[i].name);
    }
    return {};
  }
  if (value.is_array()) return read_positional(record, value, fields, names);
  return invalid_type(value, names.struct_name);
}

template <class Record, class Fields>
Result<Record> read_record(const json& value, const Fields& fields, const RecordNames& names) {
  Record record{};
  if (auto status = read_record_into(record, value, fields, names); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return record;
}

template <class T>
struct member_class;
template <class C, class M>
struct member_class<M C::*> {
  using type = C;
};

// A record of two required texts, e.g. {"spoken":…,"written":…}.
template <auto First, auto Second, class Record = typename member_class<decltype(First)>::type>
Result<Record> read_text_pair(const json& value, std::string_view first, std::string_view second,
                              const RecordNames& names) {
  const std::array<Field<Record>, 2> fields{field<First, read_string, Record>(first, true),
                                            field<Second, read_string, Record>(second, true)};
  return read_record<Record>(value, fields, names);
}

}  // namespace parlavo::settings::json_read
