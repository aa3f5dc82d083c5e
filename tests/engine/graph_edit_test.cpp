// The decoder graph's token-table edit, on the light tier's real decoder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/model-builder/graph_edit.hpp"

namespace parlavo::model_builder {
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

// The table is dequantised once, before the cache switch; nothing else of
// the file changes: the model's other fields, the graph's initializers,
// inputs and outputs, and each branch but its two nodes that made the
// table, are the same bytes.
TEST(GraphEdit, TheTokenTableIsDequantisedOnceBeforeTheCacheSwitch) {
  const auto original = read(kTiny / "decoder_model_merged.onnx");
  ASSERT_FALSE(original.empty());
  auto folded = fold_token_table(original);
  ASSERT_TRUE(folded) << folded.error().message;

  const auto before = split(original, 7);
  const auto after = split(*folded, 7);
  EXPECT_EQ(after.rest, before.rest);
  ASSERT_EQ(before.picked.size(), 1U);
  ASSERT_EQ(after.picked.size(), 1U);
  const auto old_graph = split(before.picked[0], 1);
  const auto new_graph = split(after.picked[0], 1);
  EXPECT_EQ(new_graph.rest, old_graph.rest);

  std::vector<std::string> ops;
  for (auto node : new_graph.picked) ops.push_back(first_text(node, 4));
  EXPECT_EQ(ops, (std::vector<std::string>{"Transpose", "Cast", "Cast", "Sub", "Mul", "If"}));
  EXPECT_EQ(first_text(new_graph.picked[4], 2), "model.decoder.embed_tokens.weight_transposed");

  ASSERT_EQ(old_graph.picked.size(), 1U);
  const auto old_branches = subgraphs(old_graph.picked[0]);
  const auto new_branches = subgraphs(new_graph.picked.back());
  ASSERT_EQ(old_branches.size(), 2U);
  ASSERT_EQ(new_branches.size(), 2U);
  for (std::size_t b = 0; b < 2; ++b) {
    std::vector<std::string_view> kept;
    std::vector<std::string> dropped;
    for (const auto& f : fields(old_branches[b])) {
      const auto output = f.number == 1 ? first_text(f.payload, 2) : "";
      if (output.starts_with("model.decoder.embed_tokens.weight_transposed")) dropped.push_back(first_text(f.payload, 4));
      else kept.push_back(f.whole);
    }
    EXPECT_EQ(dropped, (std::vector<std::string>{"Transpose", "DequantizeLinear"})) << "branch " << b;
    std::vector<std::string_view> now;
    for (const auto& f : fields(new_branches[b])) now.push_back(f.whole);
    EXPECT_EQ(now, kept) << "branch " << b;
  }
}

TEST(GraphEdit, GraphsThatAreNotTheQuantisedDecoderAreRefused) {
  const auto decoder = read(kTiny / "decoder_model_merged.onnx");
  auto folded = fold_token_table(decoder);
  ASSERT_TRUE(folded) << folded.error().message;
  for (const auto& [what, bytes] : std::vector<std::pair<const char*, std::string>>{
           {"edited already", *folded},
           {"the encoder", read(kTiny / "encoder_model.onnx")},
           {"cut short", decoder.substr(0, decoder.size() / 2)},
           {"empty", ""},
       }) {
    EXPECT_FALSE(fold_token_table(bytes)) << what;
  }
}

}  // namespace
}  // namespace parlavo::model_builder
