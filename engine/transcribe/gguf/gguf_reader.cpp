/*
 * Parses a GGUF header into a Reader and later fetches tensor bytes on request. Reader::open walks
 * the file once through a Cursor in the fixed order of counts, metadata and tensor table, because
 * each part starts where the previous one ends. The alignment comes from the metadata, so it must
 * be settled before the data section can be located and the tensors checked against the file size.
 * Afterwards the Reader keeps the path but no open stream, and copy_tensor and read_tensor each
 * reopen the file and seek from data_offset_.
 */
#include <array>
#include <cstring>
#include <fstream>
#include <limits>

#include "engine/transcribe/gguf/gguf.hpp"

namespace parlavo::gguf {
namespace {

// Bounds the loops and reservations that counts in the file can cause, at 1,048,576 items each.
constexpr std::uint64_t kMaxCount = 1U << 20;  // tensors, keys, array items
constexpr std::uint32_t kMaxDims = 4;
// Arrays recurse through read_value, so this also bounds the stack depth. Depths 0 to 3 are read;
// a fifth nested level is refused.
constexpr int kMaxArrayDepth = 4;

// Reads little-endian fields and never past the end of the file: every
// length in the header is checked against the bytes that are left.
class Cursor {
 public:
  Cursor(std::ifstream& in, std::uint64_t size) : in_(in), size_(size) {}

  std::uint64_t position() const { return position_; }
  // Cannot wrap, because bytes advances position_ only after checking that n fits in what is left.
  std::uint64_t remaining() const { return size_ - position_; }

  // The single point where the file is consumed. position_ moves only after a successful read, so
  // it matches the stream as long as no call has failed.
  Status bytes(void* out, std::uint64_t n) {
    if (n > remaining()) return fail("truncated GGUF file");
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    if (!in_) return fail("read error in GGUF file");
    position_ += n;
    return {};
  }

  // Copies the file's bytes straight into T, so the value is right only on a little-endian host.
  template <class T>
  Result<T> number() {
    T value{};
    if (auto ok = bytes(&value, sizeof(T)); !ok) return std::unexpected(ok.error());
    return value;
  }

  Result<std::string> string() {
    auto length = number<std::uint64_t>();
    if (!length) return std::unexpected(length.error());
    // Checked before the string is allocated, so a huge length in a damaged file fails here
    // instead of requesting that much memory.
    if (*length > remaining()) return fail("GGUF string runs past the end of the file");
    std::string text(*length, '\0');
    if (auto ok = bytes(text.data(), *length); !ok) return std::unexpected(ok.error());
    return text;
  }

 private:
  std::ifstream& in_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

// The least number of bytes a value of this type takes in the file, used to judge array counts.
// For strings and arrays it covers just the fixed leading fields. 0 means an unknown type, which
// can occur because the enum is cast from a raw number.
std::uint64_t scalar_size(ValueType type) {
  switch (type) {
    case ValueType::U8:
    case ValueType::I8:
    case ValueType::Bool:
      return 1;
    case ValueType::U16:
    case ValueType::I16:
      return 2;
    case ValueType::U32:
    case ValueType::I32:
    case ValueType::F32:
      return 4;
    case ValueType::U64:
    case ValueType::I64:
    case ValueType::F64:
      return 8;
    case ValueType::String:
      return 8;  // at least the length field
    case ValueType::Array:
      return 12;  // at least the element type and the count
  }
  return 0;
}

// A type without a known width gives nullopt, and read_tensor_info then refuses the tensor, since
// its byte size could not be worked out.
std::optional<std::uint64_t> element_size(TensorType type) {
  switch (type) {
    case TensorType::I8:
      return 1;
    case TensorType::F16:
    case TensorType::I16:
      return 2;
    case TensorType::F32:
    case TensorType::I32:
      return 4;
    case TensorType::I64:
    case TensorType::F64:
      return 8;
  }
  return std::nullopt;
}

// T is the width in the file and Stored the wider type held in the variant. The original type is
// kept beside it, so an I8 of -3 becomes an int64 -3 still marked I8.
template <class T, class Stored>
Result<Value> read_scalar(Cursor& in, ValueType type) {
  auto raw = in.number<T>();
  if (!raw) return std::unexpected(raw.error());
  return Value{type, static_cast<Stored>(*raw)};
}

// Declared ahead because read_array and read_value call each other.
Result<Value> read_value(Cursor& in, ValueType type, int depth);

Result<Value> read_array(Cursor& in, int depth) {
  if (depth >= kMaxArrayDepth) return fail("GGUF arrays nested too deeply");
  auto element = in.number<std::uint32_t>();
  if (!element) return std::unexpected(element.error());
  auto count = in.number<std::uint64_t>();
  if (!count) return std::unexpected(count.error());
  auto type = static_cast<ValueType>(*element);
  auto least = scalar_size(type);
  if (least == 0) return fail("unknown GGUF value type " + std::to_string(*element));
  // Dividing what is left avoids overflow in count times size. With 100 bytes left, an array of
  // U32 may claim at most 25 items and an array of strings at most 12. Only then is the count fit
  // for reserve.
  if (*count > kMaxCount || *count > in.remaining() / least) return fail("GGUF array longer than the file");
  Array items;
  items.reserve(*count);
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto item = read_value(in, type, depth + 1);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return Value{ValueType::Array, std::move(items)};
}

Result<Value> read_value(Cursor& in, ValueType type, int depth) {
  switch (type) {
    case ValueType::U8:
      return read_scalar<std::uint8_t, std::uint64_t>(in, type);
    case ValueType::I8:
      return read_scalar<std::int8_t, std::int64_t>(in, type);
    case ValueType::U16:
      return read_scalar<std::uint16_t, std::uint64_t>(in, type);
    case ValueType::I16:
      return read_scalar<std::int16_t, std::int64_t>(in, type);
    case ValueType::U32:
      return read_scalar<std::uint32_t, std::uint64_t>(in, type);
    case ValueType::I32:
      return read_scalar<std::int32_t, std::int64_t>(in, type);
    case ValueType::U64:
      return read_scalar<std::uint64_t, std::uint64_t>(in, type);
    case ValueType::I64:
      return read_scalar<std::int64_t, std::int64_t>(in, type);
    case ValueType::F32:
      return read_scalar<float, double>(in, type);
    case ValueType::F64:
      return read_scalar<double, double>(in, type);
    case ValueType::Bool: {
      auto raw = in.number<std::uint8_t>();
      if (!raw) return std::unexpected(raw.error());
      // Bytes other than 0 and 1 are refused, as a bool could not hold them.
      if (*raw > 1) return fail("GGUF bool holds " + std::to_string(*raw));
      return Value::boolean(*raw == 1);
    }
    case ValueType::String: {
      auto text = in.string();
      if (!text) return std::unexpected(text.error());
      return Value::string(std::move(*text));
    }
    case ValueType::Array:
      return read_array(in, depth);
  }
  return fail("unknown GGUF value type " + std::to_string(static_cast<std::uint32_t>(type)));
}

// Reads one table entry in file order: name, dimension count, dimensions, type, offset. The size
// is not stored in the file; it is the product of the dimensions times the element width, so
// dimensions 10 and 3 of F32 give 120 bytes. Whether the tensor lies inside the file is checked
// later in Reader::open, once the data section is known.
Result<TensorInfo> read_tensor_info(Cursor& in) {
  TensorInfo info;
  auto name = in.string();
  if (!name) return std::unexpected(name.error());
  info.name = std::move(*name);
  auto n_dims = in.number<std::uint32_t>();
  if (!n_dims) return std::unexpected(n_dims.error());
  if (*n_dims == 0 || *n_dims > kMaxDims) return fail("tensor " + info.name + " has " + std::to_string(*n_dims) + " dimensions");
  std::uint64_t elements = 1;
  for (std::uint32_t d = 0; d < *n_dims; ++d) {
    auto dim = in.number<std::uint64_t>();
    if (!dim) return std::unexpected(dim.error());
    // Tests by division before multiplying, so the product cannot wrap to a small number. A zero
    // dimension is allowed, makes the tensor empty, and is skipped here to avoid dividing by zero.
    if (*dim != 0 && elements > std::numeric_limits<std::uint64_t>::max() / *dim)
      return fail("tensor " + info.name + " is too large");
    elements *= *dim;
    info.dims.push_back(*dim);
  }
  auto type = in.number<std::uint32_t>();
  if (!type) return std::unexpected(type.error());
  info.type = static_cast<TensorType>(*type);
  auto width = element_size(info.type);
  if (!width) return fail("tensor " + info.name + " has unsupported type " + std::to_string(*type));
  if (elements > std::numeric_limits<std::uint64_t>::max() / *width) return fail("tensor " + info.name + " is too large");
  info.size = elements * *width;
  auto offset = in.number<std::uint64_t>();
  if (!offset) return std::unexpected(offset.error());
  info.offset = *offset;
  return info;
}

}  // namespace

Value Value::strings(const std::vector<std::string>& items) {
  Array array;
  for (const auto& item : items) array.push_back(Value::string(item));
  return {ValueType::Array, std::move(array)};
}

std::optional<bool> Value::as_bool() const {
  if (const auto* flag = std::get_if<bool>(&data)) return *flag;
  return std::nullopt;
}

// Accepts either signedness as long as the value is not negative: an I32 of 5 gives 5, while -1, a
// float or a bool gives nullopt.
std::optional<std::uint64_t> Value::as_unsigned() const {
  if (const auto* u = std::get_if<std::uint64_t>(&data)) return *u;
  if (const auto* i = std::get_if<std::int64_t>(&data); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

// One item that is not a string makes the whole result nullopt. An empty array gives an empty list
// whatever its element type was.
std::optional<std::vector<std::string>> Value::as_strings() const {
  const auto* array = std::get_if<Array>(&data);
  if (!array) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *array) {
    const auto* text = item.as_string();
    if (!text) return std::nullopt;
    out.push_back(*text);
  }
  return out;
}

Result<Reader> Reader::open(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail(path.string() + ": " + ec.message());
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail(path.string() + ": cannot open");
  Cursor in(file, size);

  auto magic = in.number<std::uint32_t>();
  // A file too short for the four magic bytes gets the same message as one with the wrong magic.
  if (!magic || *magic != kMagic) return fail(path.string() + ": not a GGUF file");
  auto version = in.number<std::uint32_t>();
  if (!version) return std::unexpected(version.error());
  // Versions 2 and 3 are parsed by the same code below.
  if (*version < 2 || *version > kVersion) return fail(path.string() + ": unsupported GGUF version " + std::to_string(*version));
  auto n_tensors = in.number<std::uint64_t>();
  if (!n_tensors) return std::unexpected(n_tensors.error());
  auto n_keys = in.number<std::uint64_t>();
  if (!n_keys) return std::unexpected(n_keys.error());
  if (*n_tensors > kMaxCount || *n_keys > kMaxCount) return fail(path.string() + ": implausible GGUF header counts");

  Reader reader;
  reader.path_ = path;
  for (std::uint64_t i = 0; i < *n_keys; ++i) {
    auto key = in.string();
    if (!key) return std::unexpected(key.error());
    auto type = in.number<std::uint32_t>();
    if (!type) return std::unexpected(type.error());
    // The type is cast unchecked; read_value reports an unknown one, and depth starts at 0 for a
    // top-level value.
    auto value = read_value(in, static_cast<ValueType>(*type), 0);
    if (!value) return fail(path.string() + ": key " + *key + ": " + value.error().message);
    reader.metadata_.push_back({std::move(*key), std::move(*value)});
  }
  if (const auto* alignment = reader.find(kAlignmentKey)) {
    auto a = alignment->as_unsigned();
    // A power of two has a single bit set, so clearing the lowest bit leaves zero: 32 & 31 is 0,
    // but 48 & 47 is 32. Zero is excluded separately because it would pass that test and later be
    // used as a divisor. Without the key the default of 32 stands.
    if (alignment->type != ValueType::U32 || !a || *a == 0 || (*a & (*a - 1)) != 0)
      return fail(path.string() + ": general.alignment must be a power of two");
    reader.alignment_ = static_cast<std::uint32_t>(*a);
  }
  for (std::uint64_t i = 0; i < *n_tensors; ++i) {
    auto info = read_tensor_info(in);
    if (!info) return fail(path.string() + ": " + info.error().message);
    reader.tensors_.push_back(std::move(*info));
  }
  // The cursor now stands just past the tensor table, and the data begins at the next aligned
  // position: with alignment 32, a table ending at 1000 puts the data at 1024.
  reader.data_offset_ = align_up(in.position(), reader.alignment_);
  for (const auto& tensor : reader.tensors_) {
    if (tensor.offset % reader.alignment_ != 0) return fail(path.string() + ": tensor " + tensor.name + " is not aligned");
    // Each comparison makes the next subtraction valid, so nothing wraps. With a file of 2000
    // bytes and data at 1024, 976 bytes remain; a tensor at offset 960 may then hold at most 16.
    if (reader.data_offset_ > size || tensor.offset > size - reader.data_offset_ ||
        tensor.size > size - reader.data_offset_ - tensor.offset)
      return fail(path.string() + ": tensor " + tensor.name + " runs past the end of the file");
  }
  return reader;
}

// Scans in file order, so the first of several equal keys wins. The pointer refers into this
// reader's metadata and must not outlive it.
const Value* Reader::find(std::string_view key) const {
  for (const auto& kv : metadata_)
    if (kv.key == key) return &kv.value;
  return nullptr;
}

const TensorInfo* Reader::find_tensor(std::string_view name) const {
  for (const auto& tensor : tensors_)
    if (tensor.name == name) return &tensor;
  return nullptr;
}

// Opens its own streams, so calls share no file position. An existing destination is truncated,
// and after an error it may hold only part of the tensor.
Status Reader::copy_tensor(const TensorInfo& tensor, const std::filesystem::path& destination) const {
  std::ifstream in(path_, std::ios::binary);
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  if (!in || !out) return fail("cannot copy tensor " + tensor.name + " to " + destination.string());
  in.seekg(static_cast<std::streamoff>(data_offset_ + tensor.offset));
  std::array<char, 1 << 16> buffer{};
  std::uint64_t left = tensor.size;
  while (left > 0) {
    // The last piece is cut to what is left, so bytes of the next tensor are not copied: 70000
    // bytes go as 65536 and then 4464.
    auto chunk = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
    if (!in.read(buffer.data(), chunk) || !out.write(buffer.data(), chunk))
      return fail("cannot copy tensor " + tensor.name + " to " + destination.string());
    left -= static_cast<std::uint64_t>(chunk);
  }
  // Closing flushes buffered bytes, so a late write failure, such as a full disk, shows up only in
  // the check after it.
  out.close();
  if (!out) return fail("cannot write " + destination.string());
  return {};
}

// Allocates the whole tensor at once. For an entry from tensors(), open has already limited the
// size to the file's length.
Result<std::string> Reader::read_tensor(const TensorInfo& tensor) const {
  std::ifstream in(path_, std::ios::binary);
  std::string bytes(tensor.size, '\0');
  in.seekg(static_cast<std::streamoff>(data_offset_ + tensor.offset));
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return fail("cannot read tensor " + tensor.name);
  return bytes;
}

}  // namespace parlavo::gguf
