// The decoder graph's edits of its token projection, on the light tier's
// real decoder.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>

#include "engine/transcribe/graph/graph_edit.hpp"

namespace parlavo::model_graph {
namespace {

namespace fs = std::filesystem;

const fs::path kTiny = fs::path(PARLAVO_MOONSHINE_DIR) / "tiny";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<ProtoField> fields(std::string_view message) {
  auto parsed = proto_fields(message);
  EXPECT_TRUE(parsed) << "a message is not well formed";
  return parsed.value_or(std::vector<ProtoField>{});
}

// The payloads of the fields `number`, and the other fields as encoded.
struct Split {
  std::vector<std::string_view> picked;
  std::vector<std::string_view> rest;
};
Split split(std::string_view message, std::uint32_t number) {
  Split out;
  for (const auto& f : fields(message)) (f.number == number ? out.picked.push_back(f.payload) : out.rest.push_back(f.whole));
  return out;
}

std::string first_text(std::string_view message, std::uint32_t number) {
  auto picked = split(message, number).picked;
  return picked.empty() ? std::string() : std::string(picked.front());
}

// The graphs of a node's attributes (the branches of the cache switch).
std::vector<std::string_view> subgraphs(std::string_view node) {
  std::vector<std::string_view> out;
  for (auto attribute : split(node, 5).picked)
    for (auto graph : split(attribute, 6).picked) out.push_back(graph);
  return out;
}

const std::string kTable = "model.decoder.embed_tokens.weight_merged_0_quantized";

std::vector<std::string> ops_of(const std::vector<std::string_view>& nodes) {
  std::vector<std::string> ops;
  for (auto node : nodes) ops.push_back(first_text(node, 4));
  return ops;
}

// The initializers of a graph by name, as encoded.
std::map<std::string, std::string_view> initializers(std::string_view graph) {
  std::map<std::string, std::string_view> out;
  for (const auto& f : fields(graph))
    if (f.number == 5) out.emplace(first_text(f.payload, 8), f.payload);
  return out;
}

std::string_view last_input(std::string_view node) {
  const auto inputs = split(node, 1).picked;
  return inputs.empty() ? std::string_view{} : inputs.back();
}

// The dimensions of a tensor (field 1, one varint each; the key is one byte).
std::vector<std::uint64_t> dims(std::string_view tensor) {
  std::vector<std::uint64_t> out;
  for (const auto& f : fields(tensor)) {
    if (f.number != 1 || f.wire != 0) continue;
    std::uint64_t value = 0;
    for (std::size_t i = 1, shift = 0; i < f.whole.size(); ++i, shift += 7)
      value |= (static_cast<std::uint64_t>(static_cast<unsigned char>(f.whole[i])) & 0x7F) << shift;
    out.push_back(value);
  }
  return out;
}

// The packed form: the table's bytes and everything outside the edit are
// the same; the table is seen as rows of 32-byte blocks, with a scale and a
// zero point per block (the table's own); in each branch the projection is
// the runtime's block product on it and the lookup is followed by a reshape,
// and nothing else changed. The float form made from it dequantises the
// table once, before the cache switch, for a plain product.
TEST(GraphEdit, TheProjectionReadsThe8BitTableAndTheFloatFormDequantisesItOnce) {
  const auto original = read(kTiny / "decoder_model_merged.onnx");
  ASSERT_FALSE(original.empty());
  auto packed = pack_token_projection(original);
  ASSERT_TRUE(packed) << packed.error().message;

  const auto before = split(original, 7);
  const auto after = split(*packed, 7);
  auto rest = before.rest;
  // The runtime's own operators are imported besides the standard ones.
  ASSERT_EQ(after.rest.size(), rest.size() + 1);
  EXPECT_EQ(std::vector(after.rest.begin(), after.rest.end() - 1), rest);
  EXPECT_NE(after.rest.back().find("com.microsoft"), std::string_view::npos);
  ASSERT_EQ(before.picked.size(), 1U);
  ASSERT_EQ(after.picked.size(), 1U);

  const auto old_init = initializers(before.picked[0]);
  const auto new_init = initializers(after.picked[0]);
  for (const auto& [name, tensor] : old_init) {
    ASSERT_TRUE(new_init.contains(name)) << name;
    if (name != kTable) {
      EXPECT_EQ(new_init.at(name), tensor) << name;
    }
  }
  EXPECT_EQ(dims(old_init.at(kTable)), (std::vector<std::uint64_t>{32768, 288}));
  EXPECT_EQ(dims(new_init.at(kTable)), (std::vector<std::uint64_t>{32768, 9, 32}));
  EXPECT_EQ(split(new_init.at(kTable), 9).picked, split(old_init.at(kTable), 9).picked);
  EXPECT_EQ(new_init.size(), old_init.size() + 3);

  const auto old_graph = split(before.picked[0], 1);
  const auto new_graph = split(after.picked[0], 1);
  EXPECT_EQ(ops_of(new_graph.picked), std::vector<std::string>{"If"});
  const auto old_branches = subgraphs(old_graph.picked.back());
  const auto new_branches = subgraphs(new_graph.picked.back());
  ASSERT_EQ(old_branches.size(), 2U);
  ASSERT_EQ(new_branches.size(), 2U);
  for (std::size_t b = 0; b < 2; ++b) {
    std::vector<std::string_view> kept, now;
    std::vector<std::string> changed, made;
    for (const auto& f : fields(old_branches[b])) {
      const bool table = f.number == 1 && (first_text(f.payload, 2).starts_with("model.decoder.embed_tokens.weight_transposed") ||
                                           first_text(f.payload, 1) == kTable ||
                                           last_input(f.payload) == "model.decoder.embed_tokens.weight_transposed");
      (table ? changed.push_back(first_text(f.payload, 4)) : kept.push_back(f.whole));
    }
    for (const auto& f : fields(new_branches[b])) {
      const bool edit = f.number == 1 && (first_text(f.payload, 1) == kTable || first_text(f.payload, 1).ends_with("_quantized_blocks") ||
                                          first_text(f.payload, 4) == "MatMulNBits");
      (edit ? made.push_back(first_text(f.payload, 4)) : now.push_back(f.whole));
    }
    EXPECT_EQ(changed, (std::vector<std::string>{"Gather", "Transpose", "DequantizeLinear", "MatMul"})) << "branch " << b;
    EXPECT_EQ(made, (std::vector<std::string>{"Gather", "Reshape", "MatMulNBits"})) << "branch " << b;
    EXPECT_EQ(now, kept) << "branch " << b;
  }

  auto floats = unpack_token_projection(*packed);
  ASSERT_TRUE(floats) << floats.error().message;
  const auto float_graph = split(split(*floats, 7).picked.at(0), 1);
  EXPECT_EQ(ops_of(float_graph.picked), (std::vector<std::string>{"Reshape", "Transpose", "Cast", "Cast", "Sub", "Mul", "If"}));
  EXPECT_EQ(first_text(float_graph.picked[5], 2), "model.decoder.embed_tokens.weight_transposed");
  const auto float_init = initializers(split(*floats, 7).picked.at(0));
  EXPECT_FALSE(float_init.contains("model.decoder.embed_tokens.weight_merged_0_block_scales"));
  for (auto branch : subgraphs(float_graph.picked.back())) {
    std::vector<std::string> projections;
    for (auto node : split(branch, 1).picked)
      if (first_text(node, 2) == "logits") projections.push_back(first_text(node, 4));
    EXPECT_EQ(projections, std::vector<std::string>{"MatMul"});
  }
}

TEST(GraphEdit, GraphsThatAreNotTheQuantisedDecoderAreRefused) {
  const auto decoder = read(kTiny / "decoder_model_merged.onnx");
  auto packed = pack_token_projection(decoder);
  ASSERT_TRUE(packed) << packed.error().message;
  for (const auto& [what, bytes] : std::vector<std::pair<const char*, std::string>>{
           {"the encoder", read(kTiny / "encoder_model.onnx")},
           {"cut short", decoder.substr(0, decoder.size() / 2)},
           {"empty", ""},
       }) {
    EXPECT_FALSE(pack_token_projection(bytes)) << what;
    EXPECT_FALSE(unpack_token_projection(bytes)) << what;
  }
  EXPECT_FALSE(pack_token_projection(*packed)) << "packed already";
  EXPECT_FALSE(unpack_token_projection(decoder)) << "not packed";
}

}  // namespace
}  // namespace parlavo::model_graph
