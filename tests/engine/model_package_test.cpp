/*
 * Checks that opening a model file yields its metadata, vocabulary and graphs, or else an error
 * whose status tells why the file was refused. The tests use the built tiers from
 * PARLAVO_TEST_MODELS_DIR and small files that the fixture writes into a temporary directory. The
 * refusal test changes one thing at a time in the small file, while the checksum test keeps that
 * file as it is and varies the record beside it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/transcribe/checksum/recorded_checksum.hpp"
#include "engine/transcribe/checksum/sha256.hpp"
#include "engine/transcribe/gguf/gguf.hpp"
#include "engine/transcribe/gguf/model_format.hpp"
#include "engine/transcribe/src/model_package.hpp"
#include "tests/engine/temp_dir.hpp"

namespace parlavo::transcribe_engine {
namespace {

namespace fs = std::filesystem;
namespace format = gguf::model_format;

// The tier is given with its prefix: "tier-light" becomes parlavo-tier-light-1.0.0.gguf. The
// version is part of the name, so models built under another version are not found.
fs::path model_file(const std::string& tier) { return fs::path(PARLAVO_TEST_MODELS_DIR) / ("parlavo-" + tier + "-1.0.0.gguf"); }

class ModelPackageTest : public ::testing::Test {
 protected:
  // A small model file: both graphs (stand-in bytes) unless one is left
  // out, a three-piece vocabulary, plus the given metadata changes.
  fs::path small_model(std::vector<gguf::KeyValue> extra, std::string_view left_out = {}) {
    // The three pieces have ids 0 to 2, so the stop token 2 is the last valid id and 3 the first
    // one outside.
    std::vector<gguf::KeyValue> metadata{
        {std::string(format::kArchitectureKey), gguf::Value::string("moonshine")},
        {std::string(format::kLanguagesKey), gguf::Value::strings({"en"})},
        {std::string(format::kTokenizerModelKey), gguf::Value::string("llama")},
        {std::string(format::kTokensKey), gguf::Value::strings({"<unk>", "<s>", "</s>"})},
        {std::string(format::kBosKey), gguf::Value::u32(1)},
        {std::string(format::kEosKey), gguf::Value::u32(2)},
    };
    // An extra entry takes the place of a default with the same key, so no key is written twice; a
    // key without a default is just added. The comparison has to come before the move, which
    // empties kv.
    for (auto& kv : extra) {
      std::erase_if(metadata, [&](const auto& m) { return m.key == kv.key; });
      metadata.push_back(std::move(kv));
    }
    std::vector<gguf::TensorSource> tensors;
    // An empty left_out equals neither name, so both graphs are written.
    for (auto graph : {format::kEncoderTensor, format::kDecoderTensor})
      if (graph != left_out) tensors.push_back({std::string(graph), "graph " + std::string(graph)});
    // The path is the same on every call, so a test has to open one model before it builds the
    // next.
    auto path = dir_ / "small.gguf";
    // This cannot be an ASSERT, which returns without a value and so does not compile in a method
    // that returns a path.
    EXPECT_TRUE(gguf::write_file(path, std::move(metadata), tensors));
    return path;
  }

  engine_test::TempDir temp_;
  // This is initialised from temp_, which must stay declared above it, because members are
  // initialised in the order of their declaration.
  const fs::path& dir_ = temp_.path();
};

TEST_F(ModelPackageTest, BuiltTiersDescribeThemselvesAndCarryTheirGraphs) {
  for (const std::string tier : {"tier-light", "tier-strong"}) {
    auto package = open_package(model_file(tier));
    ASSERT_TRUE(package) << package.error().message;
    EXPECT_EQ(package->variant, tier);
    EXPECT_EQ(package->languages, std::vector<std::string>{"en"});
    EXPECT_EQ(package->license, "MIT");
    EXPECT_TRUE(package->supports_streaming);
    EXPECT_FALSE(package->supports_translate);
    // A SHA-256 is 32 bytes, written as 64 hex digits.
    EXPECT_EQ(package->sha256.size(), 64U);
    EXPECT_EQ(package->vocabulary.size(), 32000U);
    // The byte pieces follow the three control pieces in order, so the line feed, byte 10, has id
    // 3 + 10 = 13.
    EXPECT_EQ(package->vocabulary.piece(13), "<0x0A>");
    // Both graphs are ONNX files: a protocol buffer whose first field is the
    // IR version (tag 0x08).
    ASSERT_FALSE(package->encoder_graph.empty());
    ASSERT_FALSE(package->decoder_graph.empty());
    EXPECT_EQ(package->encoder_graph.front(), '\x08');
    EXPECT_GT(package->decoder_graph.size(), package->encoder_graph.size());
  }
  auto reader = gguf::Reader::open(model_file("tier-light"));
  ASSERT_TRUE(reader);
  // package->license above holds only the short name; the full text is looked up in the file's own
  // metadata.
  const auto* license = reader->find(format::kLicenseTextKey);
  ASSERT_NE(license, nullptr);
  EXPECT_TRUE(license->as_string()->starts_with("MIT License")) << "the licence text travels with the model";
}

TEST_F(ModelPackageTest, RefusedFiles) {
  struct Case {
    const char* what;
    transcribe_status status;
    fs::path file;
  };
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened as a model.
  std::ofstream(dir_ / "text.gguf") << "not a model";
  for (const auto& c : {Case{"missing", TRANSCRIBE_ERR_FILE_NOT_FOUND, dir_ / "missing.gguf"},
                        Case{"not GGUF", TRANSCRIBE_ERR_INVALID_MODEL_FILE, dir_ / "text.gguf"}}) {
    auto package = open_package(c.file);
    ASSERT_FALSE(package) << c.what;
    EXPECT_EQ(package.error().status, c.status) << c.what;
  }
  struct Built {
    const char* what;
    transcribe_status status;
    std::vector<gguf::KeyValue> extra;
    std::string_view left_out;
  };
  // The keys written out here must match the names behind the format constants. If one differed,
  // the valid default would stay in the file beside the changed entry, and the file would no
  // longer test what its row says. The sample rate has no default in the small model.
  std::vector<Built> built{
      {"other architecture", TRANSCRIBE_ERR_UNSUPPORTED_ARCH, {{"general.architecture", gguf::Value::string("whisper")}}, {}},
      {"no language", TRANSCRIBE_ERR_MODEL_DATA, {{"general.languages", gguf::Value::strings({})}}, {}},
      {"decoder missing", TRANSCRIBE_ERR_MODEL_DATA, {}, format::kDecoderTensor},
      {"encoder missing", TRANSCRIBE_ERR_MODEL_DATA, {}, format::kEncoderTensor},
      {"other tokenizer", TRANSCRIBE_ERR_MODEL_DATA, {{"tokenizer.ggml.model", gguf::Value::string("gpt2")}}, {}},
      {"stop token outside the vocabulary", TRANSCRIBE_ERR_MODEL_DATA, {{"tokenizer.ggml.eos_token_id", gguf::Value::u32(3)}}, {}},
      {"other sample rate", TRANSCRIBE_ERR_UNSUPPORTED_SAMPLE_RATE, {{"transcribe.sample_rate", gguf::Value::u32(8000)}}, {}},
  };
  // The loop variable is not const because each row's extra entries are moved into the model.
  for (auto& c : built) {
    auto package = open_package(small_model(std::move(c.extra), c.left_out));
    ASSERT_FALSE(package) << c.what;
    EXPECT_EQ(package.error().status, c.status) << c.what << ": " << package.error().message;
  }
  // The unchanged model has to open, which shows that each refusal above comes from its row's
  // change and not from the fixture.
  auto usable = open_package(small_model({}));
  ASSERT_TRUE(usable) << "the small model itself is well formed: " << usable.error().message;
}

TEST_F(ModelPackageTest, TheChecksumRecordedBesideAFileDecidesWhetherItIsUsed) {
  const auto model = small_model({});
  // The hash is taken once, so the model must not be written again while the cases run.
  const auto hash = model_checksum::sha256_file(model).value();
  std::string upper = hash;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // The message is compared in full, path included, so a change to its wording has to be made here
  // too.
  const auto damaged = "model file " + model.string() + " is damaged: checksum mismatch; download it again";
  struct Case {
    const char* what;
    std::optional<std::string> record;  // none: no record file
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases{
      {"matching record", hash + "  small.gguf\n", std::nullopt},
      {"matching record in capitals", upper + "\n", std::nullopt},
      {"record of other content", std::string(64, '0') + "  small.gguf\n", damaged},
      // A file the user put there by hand, or a record that is no record:
      // used as before, unchecked.
      {"no record", std::nullopt, std::nullopt},
      {"unusable record", std::string("checksum pending\n"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The record of the case before must go first, or "no record" would still find one. On the
    // first round there is nothing to remove, which fs::remove does not treat as an error.
    fs::remove(model_checksum::recorded_checksum_path(model));
    if (c.record) std::ofstream(model_checksum::recorded_checksum_path(model)) << *c.record;
    auto package = open_package(model);
    if (!c.failure) {
      ASSERT_TRUE(package) << package.error().message;
      // The package reports the lower-case hash of the file even when the record is in capitals,
      // missing or unusable.
      EXPECT_EQ(package->sha256, hash);
      continue;
    }
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().status, TRANSCRIBE_ERR_MODEL_DATA);
    EXPECT_EQ(package.error().message, *c.failure);
  }
}

}  // namespace
}  // namespace parlavo::transcribe_engine
