#pragma once

// GGUF containers: a header, typed metadata key/values, a tensor-info table
// and the aligned tensor data. Model files of the engine are GGUF files whose
// tensors are byte blobs (type I8, one dimension).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::gguf {

inline constexpr std::uint32_t kMagic = 0x46554747;  // "GGUF" read as little-endian
inline constexpr std::uint32_t kVersion = 3;
inline constexpr std::uint32_t kDefaultAlignment = 32;
inline constexpr std::string_view kAlignmentKey = "general.alignment";

enum class ValueType : std::uint32_t {
  U8 = 0,
  I8 = 1,
  U16 = 2,
  I16 = 3,
  U32 = 4,
  I32 = 5,
  F32 = 6,
  Bool = 7,
  String = 8,
  Array = 9,
  U64 = 10,
  I64 = 11,
  F64 = 12,
};

// Tensor element types this code knows the size of (GGML numbering).
enum class TensorType : std::uint32_t {
  F32 = 0,
  F16 = 1,
  I8 = 24,
  I16 = 25,
  I32 = 26,
  I64 = 27,
  F64 = 28,
};

struct Value;
using Array = std::vector<Value>;

// One metadata value. Integers keep their signedness; the declared type
// keeps the width, so a file is written back exactly as it was read.
struct Value {
  ValueType type = ValueType::U8;
  std::variant<std::uint64_t, std::int64_t, double, bool, std::string, Array> data;

  static Value u32(std::uint32_t v) { return {ValueType::U32, std::uint64_t{v}}; }
  static Value u64(std::uint64_t v) { return {ValueType::U64, v}; }
  static Value i32(std::int32_t v) { return {ValueType::I32, std::int64_t{v}}; }
  static Value f32(float v) { return {ValueType::F32, double{v}}; }
  static Value f64(double v) { return {ValueType::F64, v}; }
  static Value boolean(bool v) { return {ValueType::Bool, v}; }
  static Value string(std::string v) { return {ValueType::String, std::move(v)}; }
  static Value strings(const std::vector<std::string>& items);

  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  std::optional<bool> as_bool() const;
  std::optional<std::uint64_t> as_unsigned() const;
  // A list of texts; nullopt when this is not an array of strings.
  std::optional<std::vector<std::string>> as_strings() const;
};

struct KeyValue {
  std::string key;
  Value value;
};

struct TensorInfo {
  std::string name;
  std::vector<std::uint64_t> dims;
  TensorType type = TensorType::I8;
  std::uint64_t offset = 0;  // from the start of the data section
  std::uint64_t size = 0;    // bytes
};

// A parsed GGUF file. Only the header, the metadata and the tensor table are
// held in memory; tensor bytes stay in the file until copied out.
class Reader {
 public:
  static Result<Reader> open(const std::filesystem::path& path);

  const std::vector<KeyValue>& metadata() const { return metadata_; }
  const std::vector<TensorInfo>& tensors() const { return tensors_; }
  const Value* find(std::string_view key) const;
  const TensorInfo* find_tensor(std::string_view name) const;
  std::uint64_t data_offset() const { return data_offset_; }
  std::uint32_t alignment() const { return alignment_; }
  const std::filesystem::path& path() const { return path_; }

  // Writes the bytes of one tensor to `destination`.
  Status copy_tensor(const TensorInfo& tensor, const std::filesystem::path& destination) const;
  // The bytes of one tensor (for small tensors).
  Result<std::string> read_tensor(const TensorInfo& tensor) const;

 private:
  std::filesystem::path path_;
  std::vector<KeyValue> metadata_;
  std::vector<TensorInfo> tensors_;
  std::uint64_t data_offset_ = 0;
  std::uint32_t alignment_ = kDefaultAlignment;
};

// Where a tensor's bytes come from when a file is written.
struct TensorSource {
  std::string name;
  std::variant<std::filesystem::path, std::string> bytes;  // a file, or the bytes themselves
};

// Writes a GGUF file of `metadata` (in order; general.alignment is added when
// missing) and byte tensors (type I8, one dimension). The file appears
// complete or not at all: it is written beside `path` and renamed.
Status write_file(const std::filesystem::path& path, std::vector<KeyValue> metadata,
                  const std::vector<TensorSource>& tensors);

// `value` rounded up to a multiple of `alignment`: where the tensor data
// starts, and where each tensor after the first begins.
inline std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace parlavo::gguf
