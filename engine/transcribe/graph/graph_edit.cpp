/*
 * Rewrites a serialised ONNX decoder between two forms of its output projection: a float product
 * with the dequantised token table, and an 8-bit block product that reads the quantised table
 * directly. It works on the protobuf encoding itself, splitting a message into fields, copying the
 * untouched ones byte for byte and encoding the changed ones anew. Both public edits descend the
 * same way, from model to graph to the If node to its two branches, where a callback decides about
 * each node. The callbacks count what they matched, and an unexpected count turns the whole edit
 * into an error, so no half-edited model is returned. The split fields are views into the input,
 * which must stay alive during the edit.
 */
#include "engine/transcribe/graph/graph_edit.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace parlavo::model_graph {
namespace {

// Field numbers of the ONNX format's messages used here.
namespace field {
constexpr std::uint32_t kModelGraph = 7;
constexpr std::uint32_t kModelOpsetImport = 8;
constexpr std::uint32_t kOpsetDomain = 1;
constexpr std::uint32_t kOpsetVersion = 2;
constexpr std::uint32_t kGraphNode = 1;
constexpr std::uint32_t kGraphInitializer = 5;
constexpr std::uint32_t kNodeInput = 1;
constexpr std::uint32_t kNodeOutput = 2;
constexpr std::uint32_t kNodeName = 3;
constexpr std::uint32_t kNodeOpType = 4;
constexpr std::uint32_t kNodeAttribute = 5;
constexpr std::uint32_t kNodeDomain = 7;
constexpr std::uint32_t kAttributeName = 1;
constexpr std::uint32_t kAttributeInt = 3;
constexpr std::uint32_t kAttributeGraph = 6;
constexpr std::uint32_t kAttributeInts = 8;
constexpr std::uint32_t kAttributeType = 20;
constexpr std::uint32_t kTensorDims = 1;
constexpr std::uint32_t kTensorDataType = 2;
constexpr std::uint32_t kTensorFloatData = 4;
constexpr std::uint32_t kTensorInt32Data = 5;
constexpr std::uint32_t kTensorName = 8;
constexpr std::uint32_t kTensorRawData = 9;
}  // namespace field
constexpr std::uint64_t kAttributeTypeInt = 2;
constexpr std::uint64_t kAttributeTypeInts = 7;
constexpr std::uint64_t kFloat = 1;
constexpr std::uint64_t kUint8 = 2;
constexpr std::uint64_t kInt64 = 7;

// Wire types, the low three bits of a field's key; they tell how far the value extends even when
// the field number is unknown.
constexpr std::uint32_t kVarint = 0;
constexpr std::uint32_t kFixed64 = 1;
constexpr std::uint32_t kBytes = 2;
constexpr std::uint32_t kFixed32 = 5;

// The runtime's 8-bit block product: its blocks of a row, and its domain.
constexpr std::int64_t kBlock = 32;
constexpr std::string_view kRuntimeDomain = "com.microsoft";

using Field = ProtoField;

// Reads seven bits per byte, lowest group first, until a byte has its top bit clear: 0xAC 0x02
// gives 44 + (2 << 7) = 300. `at` moves past the bytes read, also on failure. Input that ends
// early, or ten bytes that all ask for another, gives nullopt.
std::optional<std::uint64_t> read_varint(std::string_view bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return value;
  }
  return std::nullopt;
}

// The value of a varint field (its encoding, key included, in `whole`).
std::optional<std::uint64_t> varint_value(const Field& f) {
  // proto_fields leaves the payload empty for varints, so the value is found by reading past the
  // key again.
  std::size_t at = 0;
  if (!read_varint(f.whole, at)) return std::nullopt;
  return read_varint(f.whole, at);
}

}  // namespace

// Splits one level of a message and keeps the order of its fields; a nested message stays an
// opaque payload that the caller splits in turn. Each `whole` spans key and value, so appending it
// copies the field exactly. Truncated input gives nullopt, and an empty message gives an empty
// list.
std::optional<std::vector<ProtoField>> proto_fields(std::string_view message) {
  std::vector<Field> out;
  std::size_t at = 0;
  while (at < message.size()) {
    const std::size_t start = at;
    auto key = read_varint(message, at);
    if (!key) return std::nullopt;
    // A key holds the field number above three bits of wire type: 0x3A is 58, which is field 7
    // with wire type 2, the graph in a model.
    Field f{static_cast<std::uint32_t>(*key >> 3), static_cast<std::uint32_t>(*key & 7), {}, {}};
    switch (f.wire) {
      case kVarint:
        if (!read_varint(message, at)) return std::nullopt;
        break;
      case kFixed64:
      case kFixed32: {
        const std::size_t size = f.wire == kFixed64 ? 8 : 4;
        if (message.size() - at < size) return std::nullopt;
        at += size;
        break;
      }
      case kBytes: {
        auto length = read_varint(message, at);
        // Comparing with the bytes that are left avoids adding a length from the input to `at`,
        // which could wrap around for a huge value.
        if (!length || *length > message.size() - at) return std::nullopt;
        f.payload = message.substr(at, *length);
        at += *length;
        break;
      }
      default:
        // Without a known wire type the end of the value can't be found, so nothing after it could
        // be split either.
        return std::nullopt;
    }
    f.whole = message.substr(start, at - start);
    out.push_back(f);
  }
  return out;
}

namespace {

std::optional<std::vector<Field>> fields_of(std::string_view message) { return proto_fields(message); }

// The inverse of read_varint: 300 becomes 0xAC 0x02, and 0 becomes a single zero byte. A negative
// number cast to unsigned has its top bit set and takes ten bytes.
void write_varint(std::string& out, std::uint64_t value) {
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>((value & 0x7F) | 0x80));
  out.push_back(static_cast<char>(value));
}

// Serves strings and nested messages alike. The length comes before the payload, so a nested
// message has to be complete before it is written into its parent.
void write_bytes(std::string& out, std::uint32_t number, std::string_view payload) {
  write_varint(out, std::uint64_t{number} << 3 | kBytes);
  write_varint(out, payload.size());
  out.append(payload);
}

void write_number(std::string& out, std::uint32_t number, std::uint64_t value) {
  write_varint(out, std::uint64_t{number} << 3 | kVarint);
  write_varint(out, value);
}

// The length-delimited fields `number` of a message, as text.
std::vector<std::string_view> strings_of(const std::vector<Field>& fields, std::uint32_t number) {
  std::vector<std::string_view> out;
  for (const auto& f : fields)
    if (f.number == number && f.wire == kBytes) out.push_back(f.payload);
  return out;
}

// Returns the body of the attribute without a key; node() adds the key when it puts the attribute
// into a node. The type field is needed because it tells readers which value field counts.
std::string int_attribute(std::string_view name, std::int64_t value) {
  std::string out;
  write_bytes(out, field::kAttributeName, name);
  write_number(out, field::kAttributeInt, static_cast<std::uint64_t>(value));
  write_number(out, field::kAttributeType, kAttributeTypeInt);
  return out;
}

std::string ints_attribute(std::string_view name, std::initializer_list<std::int64_t> values) {
  std::string out;
  write_bytes(out, field::kAttributeName, name);
  // One field per value, the unpacked form of a repeated number, which keeps the values in the
  // order given.
  for (auto v : values) write_number(out, field::kAttributeInts, static_cast<std::uint64_t>(v));
  write_number(out, field::kAttributeType, kAttributeTypeInts);
  return out;
}

// An empty domain stands for the standard ONNX operators and is left out of the encoded node.
struct NodeSpec {
  std::string_view op;
  std::vector<std::string> inputs;
  std::string output;
  std::vector<std::string> attributes = {};
  std::string_view domain = {};
};

// Returns the bare node message, which still needs a graph field key around it; graph_node adds
// that key for nodes that are appended directly. The node's name is made from its output and
// operator, so it is as distinct as the output it produces.
std::string node(const NodeSpec& spec) {
  std::string out;
  for (const auto& input : spec.inputs) write_bytes(out, field::kNodeInput, input);
  write_bytes(out, field::kNodeOutput, spec.output);
  write_bytes(out, field::kNodeName, spec.output + "_" + std::string(spec.op));
  write_bytes(out, field::kNodeOpType, spec.op);
  for (const auto& attribute : spec.attributes) write_bytes(out, field::kNodeAttribute, attribute);
  if (!spec.domain.empty()) write_bytes(out, field::kNodeDomain, spec.domain);
  return out;
}

std::string graph_node(const NodeSpec& spec) {
  std::string out;
  write_bytes(out, field::kGraphNode, node(spec));
  return out;
}

std::string tensor(const std::string& name, std::uint64_t type, const std::vector<std::int64_t>& dims, std::string_view raw) {
  std::string out;
  for (auto d : dims) write_number(out, field::kTensorDims, static_cast<std::uint64_t>(d));
  write_number(out, field::kTensorDataType, type);
  write_bytes(out, field::kTensorName, name);
  write_bytes(out, field::kTensorRawData, raw);
  return out;
}

std::string initializer(const std::string& name, std::uint64_t type, const std::vector<std::int64_t>& dims, std::string_view raw) {
  std::string out;
  write_bytes(out, field::kGraphInitializer, tensor(name, type, dims, raw));
  return out;
}

std::string int64_initializer(const std::string& name, const std::vector<std::int64_t>& values) {
  std::string raw(values.size() * sizeof(std::int64_t), '\0');
  std::memcpy(raw.data(), values.data(), raw.size());
  // The shape is one-dimensional, as Reshape expects of its shape input: three values give dims
  // {3}.
  return initializer(name, kInt64, {static_cast<std::int64_t>(values.size())}, raw);
}

// The edits find their places by exact comparison with these names, so they must match the
// exported graph. The strings built from kTable have to follow it, since objects in one file are
// initialised in the order of their definitions.
const std::string kTable = "model.decoder.embed_tokens.weight_merged_0";
const std::string kQuantised = kTable + "_quantized";
const std::string kScale = kTable + "_scale";
const std::string kZeroPoint = kTable + "_zero_point";
// The results of the two nodes that pack_token_projection removes from each branch.
// unpack_token_projection produces both names again, once, outside the branches.
const std::string kTransposed = "model.decoder.embed_tokens.weight_transposed_quantized";
const std::string kDequantised = "model.decoder.embed_tokens.weight_transposed";
const std::string kBlockScales = kTable + "_block_scales";
const std::string kBlockZeroPoints = kTable + "_block_zero_points";
const std::string kRowShape = kTable + "_row_shape";
const std::string kTableShape = kTable + "_shape";
const std::string kRows = kTable + "_rows";

// One tensor of the graph's initializers, as far as the edits read it.
struct Tensor {
  std::string_view name;
  std::uint64_t type = 0;
  std::vector<std::int64_t> dims;
  std::string_view raw;                     // raw_data, when the values are stored so
  std::vector<std::string_view> float_data; // 4-byte values, when stored as float_data
  std::optional<std::uint64_t> first_int;   // the first int32_data value
};

// Reads only what the edits need and ignores other fields. Repeated numbers may come as single
// fields or packed into one payload, and both are accepted because protobuf writers may choose
// either. The string views point into the message, so the tensor must not outlive it.
std::optional<Tensor> read_tensor(std::string_view message) {
  auto fields = fields_of(message);
  if (!fields) return std::nullopt;
  Tensor t;
  for (const auto& f : *fields) {
    if (f.number == field::kTensorName && f.wire == kBytes) t.name = f.payload;
    if (f.number == field::kTensorDataType && f.wire == kVarint) t.type = varint_value(f).value_or(0);
    if (f.number == field::kTensorDims && f.wire == kVarint) t.dims.push_back(static_cast<std::int64_t>(varint_value(f).value_or(0)));
    if (f.number == field::kTensorDims && f.wire == kBytes) {
      std::size_t at = 0;
      while (at < f.payload.size())
        if (auto d = read_varint(f.payload, at)) t.dims.push_back(static_cast<std::int64_t>(*d));
        else return std::nullopt;
    }
    if (f.number == field::kTensorRawData && f.wire == kBytes) t.raw = f.payload;
    // The last four bytes of the field are the value, whatever the length of the key before them.
    if (f.number == field::kTensorFloatData && f.wire == kFixed32) t.float_data.push_back(f.whole.substr(f.whole.size() - 4));
    if (f.number == field::kTensorFloatData && f.wire == kBytes)
      for (std::size_t at = 0; at + 4 <= f.payload.size(); at += 4) t.float_data.push_back(f.payload.substr(at, 4));
    // Only the first value is kept, which is enough for a single zero point.
    if (f.number == field::kTensorInt32Data && !t.first_int) {
      if (f.wire == kVarint) t.first_int = varint_value(f);
      if (f.wire == kBytes) {
        std::size_t at = 0;
        t.first_int = read_varint(f.payload, at);
      }
    }
  }
  return t;
}

// The same tensor with other dimensions: its values' bytes are copied as
// they are.
std::string with_dims(std::string_view message, const std::vector<std::int64_t>& dims) {
  // The new dims can go first because protobuf doesn't fix an order between different fields.
  // Their product must equal the old one, as the data keeps its length. A message that can't be
  // split would yield nothing but dims; edited_graph has parsed the tensor before it calls this.
  std::string out;
  for (auto d : dims) write_number(out, field::kTensorDims, static_cast<std::uint64_t>(d));
  const auto fields = fields_of(message);
  for (const auto& f : fields.value_or(std::vector<Field>{}))
    if (f.number != field::kTensorDims) out.append(f.whole);
  return out;
}

// The quantised token table as the graph stores it.
struct Table {
  std::string_view message;  // its TensorProto
  std::int64_t rows = 0;
  std::int64_t width = 0;
  bool blocked = false;  // seen as [rows, width / 32, 32] (packed)
  float scale = 0;
  std::uint8_t zero_point = 0;
};

// Collects the table, its scale and its zero point in one pass, since initializers may come in any
// order. Both layouts are accepted and `blocked` tells them apart, so each public edit can refuse
// a model that is already in its target form.
Result<Table> read_table(const std::vector<Field>& graph) {
  Table table;
  bool have_table = false, have_scale = false, have_zero_point = false;
  for (const auto& f : graph) {
    if (f.number != field::kGraphInitializer || f.wire != kBytes) continue;
    auto t = read_tensor(f.payload);
    if (!t) return fail("an initializer of the decoder graph is not well formed");
    if (t->name == kQuantised) {
      if (t->type != kUint8) return fail("the decoder's token table is not of 8-bit unsigned integers");
      // Dims {100, 2, 32} are a packed table of width 64, and dims {100, 64} the same table in its
      // flat form. Either way there must be 6400 raw bytes.
      if (t->dims.size() == 3 && t->dims[2] == kBlock) {
        table.blocked = true;
        table.width = t->dims[1] * kBlock;
      } else if (t->dims.size() == 2) {
        table.width = t->dims[1];
      } else {
        return fail("the decoder's token table has an unknown shape");
      }
      table.rows = t->dims[0];
      // The width has to divide into whole blocks of 32, because the packed form reinterprets the
      // same bytes and has no room for padding.
      if (table.rows <= 0 || table.width <= 0 || table.width % kBlock != 0 ||
          static_cast<std::uint64_t>(t->raw.size()) != static_cast<std::uint64_t>(table.rows * table.width))
        return fail("the decoder's token table does not hold rows of a multiple of 32 bytes");
      table.message = f.payload;
      have_table = true;
    } else if (t->name == kScale) {
      // A scalar float may be stored as raw bytes or as float_data. If neither holds exactly one
      // value, the view stays empty and the size test below refuses it.
      const std::string_view bytes = t->raw.size() == 4 ? t->raw : (t->float_data.size() == 1 ? t->float_data[0] : std::string_view{});
      if (t->type != kFloat || bytes.size() != 4) return fail("the decoder's token table has no single scale");
      std::memcpy(&table.scale, bytes.data(), 4);
      have_scale = true;
    } else if (t->name == kZeroPoint) {
      if (t->type != kUint8) return fail("the decoder's token table has no 8-bit zero point");
      if (t->raw.size() == 1) table.zero_point = static_cast<std::uint8_t>(t->raw[0]);
      else if (t->first_int && *t->first_int < 256) table.zero_point = static_cast<std::uint8_t>(*t->first_int);
      else return fail("the decoder's token table has no single zero point");
      have_zero_point = true;
    }
  }
  if (!have_table || !have_scale || !have_zero_point) return fail("the decoder graph has no quantised token table " + kTable);
  return table;
}

// What an edit does to the nodes of each branch of the cache switch: a node
// kept as it is (nullopt), dropped (empty), or replaced.
using BranchEdit = std::function<Result<std::optional<std::string>>(const std::vector<Field>& node)>;

// A replacement is appended as it is, so it must already be encoded as graph fields with their
// keys; in return it may consist of several nodes. Fields that aren't nodes, such as the branch's
// outputs, are copied.
Result<std::string> edited_branch(std::string_view graph, const BranchEdit& edit) {
  auto fields = fields_of(graph);
  if (!fields) return fail("a branch of the decoder graph is not well formed");
  std::string out;
  for (const auto& f : *fields) {
    if (f.number == field::kGraphNode && f.wire == kBytes) {
      auto node_fields = fields_of(f.payload);
      if (!node_fields) return fail("a node of the decoder graph is not well formed");
      auto replaced = edit(*node_fields);
      if (!replaced) return std::unexpected(replaced.error());
      if (*replaced) {
        // An empty replacement adds nothing, which is how a node is dropped.
        out.append(**replaced);
        continue;
      }
    }
    out.append(f.whole);
  }
  return out;
}

// The two branches of an If node are graphs inside its attributes. The same edit runs on both
// without being told which one it is in, so the counts kept by callers are totals over the two.
Result<std::string> edited_switch(std::string_view if_node, const BranchEdit& edit) {
  auto fields = fields_of(if_node);
  if (!fields) return fail("the decoder's cache switch is not well formed");
  std::string out;
  std::size_t branches = 0;
  for (const auto& f : *fields) {
    if (f.number != field::kNodeAttribute || f.wire != kBytes) {
      out.append(f.whole);
      continue;
    }
    auto attribute = fields_of(f.payload);
    if (!attribute) return fail("an attribute of the decoder's cache switch is not well formed");
    std::string edited;
    for (const auto& a : *attribute) {
      if (a.number != field::kAttributeGraph || a.wire != kBytes) {
        edited.append(a.whole);
        continue;
      }
      auto branch = edited_branch(a.payload, edit);
      if (!branch) return branch;
      // The branch may have changed in length, so its length prefix is written anew, and so are
      // those of the attribute, the node and the graph around it.
      write_bytes(edited, field::kAttributeGraph, *branch);
      ++branches;
    }
    write_bytes(out, field::kNodeAttribute, edited);
  }
  if (branches != 2) return fail("the decoder's cache switch does not have two branches");
  return out;
}

// One edit of the decoder graph: the table's initializer rewritten (or
// kept), initializers left out and added, nodes put before the cache switch,
// and the edit of its branches.
struct DecoderEdit {
  std::function<std::string(std::string_view table_message)> table;
  std::vector<std::string> dropped_initializers;
  std::string added;  // graph fields: initializers and nodes, before the switch
  BranchEdit branch;
};

// The top-level graph is rebuilt field by field: listed initializers are skipped, the token table
// goes through edit.table, and the If node is replaced by its edited form. Nodes outside the If
// node are kept as they are.
Result<std::string> edited_graph(const std::vector<Field>& fields, const DecoderEdit& edit) {
  std::string out;
  std::size_t switches = 0;
  for (const auto& f : fields) {
    if (f.number == field::kGraphInitializer && f.wire == kBytes) {
      auto t = read_tensor(f.payload);
      if (!t) return fail("an initializer of the decoder graph is not well formed");
      if (std::ranges::find(edit.dropped_initializers, t->name) != edit.dropped_initializers.end()) continue;
      if (t->name == kQuantised) {
        write_bytes(out, field::kGraphInitializer, edit.table(f.payload));
        continue;
      }
    }
    if (f.number == field::kGraphNode && f.wire == kBytes) {
      auto node_fields = fields_of(f.payload);
      if (!node_fields) return fail("a node of the decoder graph is not well formed");
      if (strings_of(*node_fields, field::kNodeOpType) == std::vector<std::string_view>{"If"}) {
        auto edited = edited_switch(f.payload, edit.branch);
        if (!edited) return edited;
        // ONNX wants nodes sorted so that a value is produced before it is used. The branches can
        // read names of the enclosing graph, so the new nodes must stand before the If node that
        // holds the branches.
        out.append(edit.added);
        write_bytes(out, field::kGraphNode, *edited);
        ++switches;
        continue;
      }
    }
    out.append(f.whole);
  }
  if (switches != 1) return fail("the decoder graph has no single cache switch");
  return out;
}

// The model with its graph edited; `runtime_ops` adds the runtime's own
// operator domain to the model's imports when it lacks it.
Result<std::string> edited_model(std::string_view model, bool runtime_ops,
                                 const std::function<Result<std::string>(const std::vector<Field>&)>& edit) {
  // Walks the top level of the model file and hands the fields of its graph to `edit`; the other
  // fields, such as versions and existing operator imports, are copied.
  auto fields = fields_of(model);
  if (!fields) return fail("the decoder file is not an ONNX model");
  std::string out;
  std::size_t graphs = 0;
  bool imports_runtime_ops = false;
  for (const auto& f : *fields) {
    if (f.number == field::kModelOpsetImport && f.wire == kBytes) {
      auto opset = fields_of(f.payload);
      if (opset && strings_of(*opset, field::kOpsetDomain) == std::vector<std::string_view>{kRuntimeDomain}) imports_runtime_ops = true;
    }
    if (f.number == field::kModelGraph && f.wire == kBytes) {
      auto graph_fields = fields_of(f.payload);
      if (!graph_fields) return fail("the decoder graph is not well formed");
      auto graph = edit(*graph_fields);
      if (!graph) return graph;
      write_bytes(out, field::kModelGraph, *graph);
      ++graphs;
      continue;
    }
    out.append(f.whole);
  }
  if (graphs != 1) return fail("the decoder file has no graph");
  // An operator outside the standard domain needs its domain imported by the model, or the runtime
  // refuses to load it. The import can follow the graph because the order of fields is free, and
  // it isn't added twice.
  if (runtime_ops && !imports_runtime_ops) {
    std::string opset;
    write_bytes(opset, field::kOpsetDomain, kRuntimeDomain);
    write_number(opset, field::kOpsetVersion, 1);
    write_bytes(out, field::kModelOpsetImport, opset);
  }
  return out;
}

// A node with no output or several gives an empty name, so it can't match one of the table's names
// by accident.
std::string_view only_output(const std::vector<Field>& node) {
  const auto outputs = strings_of(node, field::kNodeOutput);
  return outputs.size() == 1 ? outputs[0] : std::string_view{};
}

std::string packed_projection(const std::string& input, const std::string& output, const Table& table) {
  // MatMulNBits takes its matrix as N rows of K weights, that is, already transposed. The token
  // table has this layout as stored, with one row per token, so the projection can use the very
  // bytes the lookup uses and needs no transposed copy.
  return node({.op = "MatMulNBits",
               .inputs = {input, kQuantised, kBlockScales, kBlockZeroPoints},
               .output = output,
               // Accuracy level 4: the product in 8-bit integers, the
               // activations quantised per block of 32.
               .attributes = {int_attribute("K", table.width), int_attribute("N", table.rows), int_attribute("bits", 8),
                              int_attribute("block_size", kBlock), int_attribute("accuracy_level", 4)},
               .domain = kRuntimeDomain});
}

}  // namespace

// Puts the block product in place of the dequantised one. The table's bytes stay the same and only
// its dims change, so the lookups that share it need a reshape. The single scale and zero point
// stay in the graph beside their per-block copies, and unpack_token_projection depends on finding
// them.
Result<std::string> pack_token_projection(std::string_view model) {
  return edited_model(model, true, [](const std::vector<Field>& fields) -> Result<std::string> {
    auto table = read_table(fields);
    if (!table) return std::unexpected(table.error());
    if (table->blocked) return fail("the decoder's token table is packed already");
    // The operator wants a scale and a zero point for each block, while the table has one of each,
    // so they are repeated and the represented values don't change. A table of 100 rows and width
    // 64 has 200 blocks, hence 800 bytes of scales and 200 of zero points.
    const std::int64_t blocks = table->rows * (table->width / kBlock);
    std::string scales(static_cast<std::size_t>(blocks) * sizeof(float), '\0');
    for (std::int64_t i = 0; i < blocks; ++i) std::memcpy(scales.data() + i * sizeof(float), &table->scale, sizeof(float));
    const std::string zero_points(static_cast<std::size_t>(blocks), static_cast<char>(table->zero_point));

    // The branch callback raises these by reference while edited_graph runs, so they are complete
    // only once it has returned.
    std::size_t dropped = 0, lookups = 0, projections = 0;
    DecoderEdit edit;
    const Table facts = *table;
    // Splitting each row into consecutive blocks moves no byte: column 40 of a row is now block 1,
    // position 8, at the same offset as before.
    edit.table = [facts](std::string_view message) { return with_dims(message, {facts.rows, facts.width / kBlock, kBlock}); };
    // In a Reshape, a 0 copies the input's dimension at that place. Looking up ids of shape {1, 5}
    // in a table of width 64 gives {1, 5, 2, 32}, and the shape {0, 0, 64} turns it into {1, 5,
    // 64}.
    edit.added = initializer(kBlockScales, kFloat, {blocks}, scales) + initializer(kBlockZeroPoints, kUint8, {blocks}, zero_points) +
                 int64_initializer(kRowShape, {0, 0, table->width});
    edit.branch = [&, facts](const std::vector<Field>& n) -> Result<std::optional<std::string>> {
      const auto output = only_output(n);
      const auto inputs = strings_of(n, field::kNodeInput);
      const auto op = strings_of(n, field::kNodeOpType);
      if (output == kTransposed || output == kDequantised) {
        ++dropped;
        return std::optional<std::string>(std::string());
      }
      if (op == std::vector<std::string_view>{"Gather"} && !inputs.empty() && inputs[0] == kQuantised) {
        // The lookup gives rows of blocks; the reshape makes them rows again.
        ++lookups;
        std::string blocks_out = std::string(output) + "_blocks";
        std::string gather;
        for (const auto& f : n) {
          // Only the output is renamed. The reshape then takes over the old name, so the nodes
          // that read the lookup stay valid without an edit.
          if (f.number == field::kNodeOutput) write_bytes(gather, field::kNodeOutput, blocks_out);
          else gather.append(f.whole);
        }
        std::string out;
        write_bytes(out, field::kGraphNode, gather);
        out += graph_node({.op = "Reshape", .inputs = {blocks_out, kRowShape}, .output = std::string(output)});
        return std::optional<std::string>(std::move(out));
      }
      // The projection is recognised by its second input, the dequantised table, so other matrix
      // products in the branch are kept. The new node keeps the output name for its readers.
      if (op == std::vector<std::string_view>{"MatMul"} && inputs.size() == 2 && inputs[1] == kDequantised) {
        ++projections;
        std::string out;
        write_bytes(out, field::kGraphNode, packed_projection(std::string(inputs[0]), std::string(output), facts));
        return std::optional<std::string>(std::move(out));
      }
      return std::optional<std::string>();
    };
    auto edited = edited_graph(fields, edit);
    if (!edited) return edited;
    // Totals over both branches: two removed nodes, one lookup and one projection in each. Any
    // other count means that a reader of the table was missed or the graph has another structure.
    if (dropped != 4 || lookups != 2 || projections != 2)
      return fail("the decoder's branches do not each dequantise the token table for one projection and one lookup");
    return edited;
  });
}

// Turns the packed projection back into a float product for the plain MatMul operator. The table
// stays in blocks, so the lookups with their reshapes remain as they are. The float table is
// computed once before the If node and shared by both branches.
Result<std::string> unpack_token_projection(std::string_view model) {
  return edited_model(model, false, [](const std::vector<Field>& fields) -> Result<std::string> {
    auto table = read_table(fields);
    if (!table) return std::unexpected(table.error());
    if (!table->blocked) return fail("the decoder's token table is not packed");
    // The table as floats, transposed for the projection, from constants only.
    // The runtime's constant folding leaves DequantizeLinear nodes alone, so
    // the dequantisation is written as Cast, Sub and Mul.
    const std::string rows = kRows, transposed_floats = kTransposed + "_float", zero_point = kZeroPoint + "_float",
                      centred = kTransposed + "_centred";
    const auto to_float = int_attribute("to", static_cast<std::int64_t>(kFloat));
    DecoderEdit edit;
    edit.table = [](std::string_view message) { return std::string(message); };
    // Only the block product read the per-block copies, and both of its uses are replaced below.
    edit.dropped_initializers = {kBlockScales, kBlockZeroPoints};
    // From {rows, width / 32, 32} the table goes back to {rows, width} and is transposed to
    // {width, rows}, the shape a MatMul needs on its right side. The casts come before the
    // subtraction because unsigned bytes would wrap below the zero point. With zero point 128 and
    // scale 0.5, a byte of 130 becomes (130 - 128) * 0.5 = 1.
    edit.added = int64_initializer(kTableShape, {table->rows, table->width}) +
                 graph_node({.op = "Reshape", .inputs = {kQuantised, kTableShape}, .output = rows}) +
                 graph_node({.op = "Transpose", .inputs = {rows}, .output = kTransposed, .attributes = {ints_attribute("perm", {1, 0})}}) +
                 graph_node({.op = "Cast", .inputs = {kTransposed}, .output = transposed_floats, .attributes = {to_float}}) +
                 graph_node({.op = "Cast", .inputs = {kZeroPoint}, .output = zero_point, .attributes = {to_float}}) +
                 graph_node({.op = "Sub", .inputs = {transposed_floats, zero_point}, .output = centred}) +
                 graph_node({.op = "Mul", .inputs = {centred, kScale}, .output = kDequantised});
    std::size_t projections = 0;
    edit.branch = [&](const std::vector<Field>& n) -> Result<std::optional<std::string>> {
      const auto inputs = strings_of(n, field::kNodeInput);
      // Other block products may exist in the branch, so a node counts only if its matrix is the
      // token table. The size test guards the access to the second input.
      if (strings_of(n, field::kNodeOpType) != std::vector<std::string_view>{"MatMulNBits"} || inputs.size() < 2 || inputs[1] != kQuantised)
        return std::optional<std::string>();
      ++projections;
      return std::optional<std::string>(graph_node({.op = "MatMul", .inputs = {std::string(inputs[0]), kDequantised}, .output = std::string(only_output(n))}));
    };
    auto edited = edited_graph(fields, edit);
    if (!edited) return edited;
    // One projection per branch. With fewer, a branch would still need the scales that were
    // dropped above.
    if (projections != 2) return fail("the decoder's branches do not each project through the packed table");
    return edited;
  });
}

// On x86-64 the processor is asked at run time, so one binary can give different answers on
// different machines. On other targets the answer is fixed when the code is built.
bool packed_projection_runs_here() {
#if defined(__x86_64__)
  // The runtime's 8-bit block products start at its AVX2 kernels (AVX2 with
  // FMA), which every processor with the AVX-512 ones also has.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

}  // namespace parlavo::model_graph
