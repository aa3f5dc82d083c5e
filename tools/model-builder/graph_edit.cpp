/*
 * Rewrites the decoder's encoded model so that the token table is dequantised once in the main
 * graph instead of inside each branch of its If node. The edit descends from model to graph, If
 * node, attribute and branch; each level splits its message into fields, copies the untouched ones
 * as encoded and writes the changed one again with a new length. Each level also counts what it
 * edited and fails unless the count is the expected one, so a graph of another shape gives an
 * error rather than a half-made edit. The split fields are views into the input, which must
 * outlive them.
 */
#include "tools/model-builder/graph_edit.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace parlavo::model_builder {
namespace {

// Field numbers of the ONNX format's messages used here.
namespace field {
constexpr std::uint32_t kModelGraph = 7;
constexpr std::uint32_t kGraphNode = 1;
constexpr std::uint32_t kGraphInitializer = 5;
constexpr std::uint32_t kNodeInput = 1;
constexpr std::uint32_t kNodeOutput = 2;
constexpr std::uint32_t kNodeName = 3;
constexpr std::uint32_t kNodeOpType = 4;
constexpr std::uint32_t kNodeAttribute = 5;
constexpr std::uint32_t kAttributeName = 1;
constexpr std::uint32_t kAttributeInt = 3;
constexpr std::uint32_t kAttributeGraph = 6;
constexpr std::uint32_t kAttributeInts = 8;
constexpr std::uint32_t kAttributeType = 20;
constexpr std::uint32_t kTensorName = 8;
}  // namespace field
constexpr std::uint64_t kAttributeTypeInt = 2;
constexpr std::uint64_t kAttributeTypeInts = 7;
// The tensor element type given to Cast in its `to` attribute; the two constants above instead say
// which kind of value an attribute holds.
constexpr std::uint64_t kFloat = 1;

constexpr std::uint32_t kVarint = 0;
constexpr std::uint32_t kFixed64 = 1;
constexpr std::uint32_t kBytes = 2;
constexpr std::uint32_t kFixed32 = 5;

using Field = ProtoField;

// Reads seven bits per byte, lowest group first, and moves `at` past what it read. The bytes AC 02
// give 0x2C + (2 << 7) = 300. Input that ends in mid-number, or a tenth byte that still has its
// high bit set, gives nullopt.
std::optional<std::uint64_t> read_varint(std::string_view bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<ProtoField>> proto_fields(std::string_view message) {
  std::vector<Field> out;
  std::size_t at = 0;
  while (at < message.size()) {
    const std::size_t start = at;
    auto key = read_varint(message, at);
    if (!key) return std::nullopt;
    // The key packs the field number above three bits of wire type: 0x3A is 58, so number 7 and
    // wire type 2, which is how a model's graph field starts.
    Field f{static_cast<std::uint32_t>(*key >> 3), static_cast<std::uint32_t>(*key & 7), {}, {}};
    switch (f.wire) {
      case kVarint:
        if (!read_varint(message, at)) return std::nullopt;
        break;
      case kFixed64:
      case kFixed32: {
        const std::size_t size = f.wire == kFixed64 ? 8 : 4;
        // `at` never passes the end, so this subtraction cannot wrap. The length test below is
        // written the same way because adding an untrusted 64-bit length to `at` could overflow.
        if (message.size() - at < size) return std::nullopt;
        at += size;
        break;
      }
      case kBytes: {
        auto length = read_varint(message, at);
        if (!length || *length > message.size() - at) return std::nullopt;
        f.payload = message.substr(at, *length);
        at += *length;
        break;
      }
      default:
        // A wire type without a case here has no known extent, so the next field could not be
        // found; the whole message is refused.
        return std::nullopt;
    }
    // Keeping the key with the field lets callers copy it unchanged by appending `whole`,
    // including fields whose numbers they do not know.
    f.whole = message.substr(start, at - start);
    out.push_back(f);
  }
  return out;
}

namespace {

std::optional<std::vector<Field>> fields_of(std::string_view message) { return proto_fields(message); }

void write_varint(std::string& out, std::uint64_t value) {
  // Each byte but the last carries the high bit: 300 is written as AC 02. Zero skips the loop and
  // still gets its one byte.
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>((value & 0x7F) | 0x80));
  out.push_back(static_cast<char>(value));
}

// The length comes from the finished payload, so nested messages have to be built from the inside
// out.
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

// Encodes a node with exactly one output. Its name is derived from output and operator, so it
// stays unique as long as the outputs are.
std::string node(std::string_view op, const std::vector<std::string>& inputs, const std::string& output, std::string_view attribute = {}) {
  std::string out;
  for (const auto& input : inputs) write_bytes(out, field::kNodeInput, input);
  write_bytes(out, field::kNodeOutput, output);
  write_bytes(out, field::kNodeName, output + "_" + std::string(op));
  write_bytes(out, field::kNodeOpType, op);
  if (!attribute.empty()) write_bytes(out, field::kNodeAttribute, attribute);
  return out;
}

// These names tie the edit to the graph: the table's initializers are found by the first plus a
// suffix, and the branches' own nodes by the other two as outputs.
const std::string kTable = "model.decoder.embed_tokens.weight_merged_0";
const std::string kTransposed = "model.decoder.embed_tokens.weight_transposed_quantized";
const std::string kDequantised = "model.decoder.embed_tokens.weight_transposed";

// The table as floats, transposed for the projection, from constants only.
std::string folding_nodes() {
  std::string to_float;
  write_bytes(to_float, field::kAttributeName, "to");
  write_number(to_float, field::kAttributeInt, kFloat);
  write_number(to_float, field::kAttributeType, kAttributeTypeInt);
  std::string swap;
  write_bytes(swap, field::kAttributeName, "perm");
  // A repeated field is written as one entry per value, in order; 1 then 0 swaps the table's two
  // axes.
  write_number(swap, field::kAttributeInts, 1);
  write_number(swap, field::kAttributeInts, 0);
  write_number(swap, field::kAttributeType, kAttributeTypeInts);
  const std::string as_floats = kTransposed + "_float";
  const std::string zero_point = kTable + "_zero_point_float";
  const std::string centred = kTransposed + "_centred";
  std::string out;
  // Each node reads only initializers or outputs of nodes before it, as ONNX requires of node
  // order. Casting before subtracting keeps negative differences: q = 3, zero point 5 and scale
  // 0.5 give -2 and then -1. The last output takes the name the branches already read, so their
  // remaining nodes need no change.
  for (const auto& made : {node("Transpose", {kTable + "_quantized"}, kTransposed, swap), node("Cast", {kTransposed}, as_floats, to_float),
                           node("Cast", {kTable + "_zero_point"}, zero_point, to_float), node("Sub", {as_floats, zero_point}, centred),
                           node("Mul", {centred, kTable + "_scale"}, kDequantised)})
    write_bytes(out, field::kGraphNode, made);
  return out;
}

// A branch of the cache switch without its own transposing and
// dequantising of the table: it reads the floats made before the switch.
Result<std::string> branch_without_table(std::string_view graph) {
  auto fields = fields_of(graph);
  if (!fields) return fail("a branch of the decoder graph is not well formed");
  std::string out;
  std::size_t dropped = 0;
  for (const auto& f : *fields) {
    if (f.number == field::kGraphNode && f.wire == kBytes) {
      auto node_fields = fields_of(f.payload);
      if (!node_fields) return fail("a node of the decoder graph is not well formed");
      const auto outputs = strings_of(*node_fields, field::kNodeOutput);
      // Nodes are recognised by what they produce, not by operator. Both must go, since the main
      // graph now defines these names and a branch may not define them again.
      if (outputs.size() == 1 && (outputs[0] == kTransposed || outputs[0] == kDequantised)) {
        ++dropped;
        continue;
      }
    }
    out.append(f.whole);
  }
  // A graph that was already edited ends here, because its branches hold neither node any more.
  if (dropped != 2) return fail("a branch of the decoder graph does not dequantise the token table itself");
  return out;
}

Result<std::string> switch_without_table(std::string_view if_node) {
  auto fields = fields_of(if_node);
  if (!fields) return fail("the decoder's cache switch is not well formed");
  std::string out;
  std::size_t branches = 0;
  for (const auto& f : *fields) {
    // The node's inputs, outputs, name and operator pass through unchanged.
    if (f.number != field::kNodeAttribute || f.wire != kBytes) {
      out.append(f.whole);
      continue;
    }
    auto attribute = fields_of(f.payload);
    if (!attribute) return fail("an attribute of the decoder's cache switch is not well formed");
    std::string edited;
    for (const auto& a : *attribute) {
      // The attribute's name and type are kept; only the graph inside it is replaced.
      if (a.number != field::kAttributeGraph || a.wire != kBytes) {
        edited.append(a.whole);
        continue;
      }
      auto branch = branch_without_table(a.payload);
      if (!branch) return branch;
      write_bytes(edited, field::kAttributeGraph, *branch);
      ++branches;
    }
    write_bytes(out, field::kNodeAttribute, edited);
  }
  // Counted over all attributes of the node, so an If with a single graph is refused too.
  if (branches != 2) return fail("the decoder's cache switch does not have two branches");
  return out;
}

Result<std::string> graph_with_table_folded(std::string_view graph) {
  auto fields = fields_of(graph);
  if (!fields) return fail("the decoder graph is not well formed");
  std::vector<std::string_view> initializers;
  for (const auto& f : *fields) {
    if (f.number != field::kGraphInitializer || f.wire != kBytes) continue;
    auto tensor = fields_of(f.payload);
    if (!tensor) return fail("an initializer of the decoder graph is not well formed");
    for (auto name : strings_of(*tensor, field::kTensorName)) initializers.push_back(name);
  }
  // All three constants must exist before anything is written, since the new nodes refer to them
  // by name.
  for (const auto& suffix : {"_quantized", "_scale", "_zero_point"})
    if (std::ranges::find(initializers, kTable + suffix) == initializers.end())
      return fail("the decoder graph has no quantised token table " + kTable + suffix);
  std::string out;
  std::size_t switches = 0;
  for (const auto& f : *fields) {
    if (f.number == field::kGraphNode && f.wire == kBytes) {
      auto node_fields = fields_of(f.payload);
      if (!node_fields) return fail("a node of the decoder graph is not well formed");
      // Comparing the whole list means a node with no operator field, or with several, does not
      // match and is copied as it is.
      if (strings_of(*node_fields, field::kNodeOpType) == std::vector<std::string_view>{"If"}) {
        auto edited = switch_without_table(f.payload);
        if (!edited) return edited;
        // The new nodes go directly before the If, so their result exists when a branch reads it
        // from the enclosing graph.
        out.append(folding_nodes());
        write_bytes(out, field::kGraphNode, *edited);
        ++switches;
        continue;
      }
    }
    out.append(f.whole);
  }
  // A second If would have had the folding nodes inserted twice under the same names; this count
  // rejects that result.
  if (switches != 1) return fail("the decoder graph has no single cache switch");
  return out;
}

}  // namespace

// Returns a newly built model and leaves the input untouched; an error from any level below is
// passed up with its message.
Result<std::string> fold_token_table(std::string_view model) {
  auto fields = fields_of(model);
  if (!fields) return fail("the decoder file is not an ONNX model");
  std::string out;
  std::size_t graphs = 0;
  for (const auto& f : *fields) {
    if (f.number == field::kModelGraph && f.wire == kBytes) {
      auto graph = graph_with_table_folded(f.payload);
      if (!graph) return graph;
      write_bytes(out, field::kModelGraph, *graph);
      ++graphs;
      continue;
    }
    out.append(f.whole);
  }
  // More than one graph field fails here as well as none.
  if (graphs != 1) return fail("the decoder file has no graph");
  return out;
}

}  // namespace parlavo::model_builder
