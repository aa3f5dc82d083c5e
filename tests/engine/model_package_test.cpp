#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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

const fs::path kLightModel = fs::path(PARLAVO_TEST_MODELS_DIR) / "parlavo-tier-light-1.0.0.gguf";

class ModelPackageTest : public ::testing::Test {
 protected:

  // A small model file: every packed file present (with stand-in bytes)
  // unless left out, plus the given metadata changes.
  fs::path small_model(std::vector<gguf::KeyValue> extra, std::string_view left_out = {}) {
    std::vector<gguf::KeyValue> metadata{
        {std::string(format::kArchitectureKey), gguf::Value::string("pocketsphinx")},
        {std::string(format::kLanguagesKey), gguf::Value::strings({"en"})},
    };
    for (auto& kv : extra) {
      std::erase_if(metadata, [&](const auto& m) { return m.key == kv.key; });
      metadata.push_back(std::move(kv));
    }
    std::vector<gguf::TensorSource> tensors;
    for (const auto& packed : format::kPackedFiles)
      if (packed.tensor != left_out) tensors.push_back({std::string(packed.tensor), std::string("data of ") + std::string(packed.tensor)});
    auto path = dir_ / "small.gguf";
    EXPECT_TRUE(gguf::write_file(path, std::move(metadata), tensors));
    return path;
  }

  static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  engine_test::TempDir temp_;
  const fs::path& dir_ = temp_.path();
};

TEST_F(ModelPackageTest, BuiltModelDescribesItselfAndUnpacksOnce) {
  auto package = open_package(kLightModel, dir_ / "cache");
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(package->variant, "tier-light");
  EXPECT_EQ(package->languages, std::vector<std::string>{"en"});
  EXPECT_TRUE(package->supports_streaming);
  EXPECT_FALSE(package->supports_translate);
  EXPECT_NE(std::find(package->decoder_options.begin(), package->decoder_options.end(),
                      std::pair<std::string, std::string>{"-maxhmmpf", "3000"}),
            package->decoder_options.end());
  EXPECT_EQ(package->sha256.size(), 64U);
  EXPECT_EQ(package->unpacked, dir_ / "cache" / package->sha256);
  EXPECT_EQ(fs::file_size(package->unpacked / "dictionary.dict"), fs::file_size("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"));

  // A damaged unpacked file is noticed and unpacked again.
  fs::resize_file(package->unpacked / "hmm" / "mdef", 10);
  auto again = open_package(kLightModel, dir_ / "cache");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->unpacked, package->unpacked);
  EXPECT_EQ(fs::file_size(again->unpacked / "hmm" / "mdef"), fs::file_size("/usr/share/pocketsphinx/model/en-us/en-us/mdef"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_ / "cache")) ++entries;
  EXPECT_EQ(entries, 1U) << "no staging or stale folders are left behind";
}

TEST_F(ModelPackageTest, RefusedFiles) {
  struct Case {
    const char* what;
    transcribe_status status;
    fs::path file;
  };
  std::ofstream(dir_ / "text.gguf") << "not a model";
  std::vector<Case> cases;
  cases.push_back({"missing", TRANSCRIBE_ERR_FILE_NOT_FOUND, dir_ / "missing.gguf"});
  cases.push_back({"not GGUF", TRANSCRIBE_ERR_INVALID_MODEL_FILE, dir_ / "text.gguf"});
  for (const auto& c : cases) {
    auto package = open_package(c.file, dir_ / "cache");
    ASSERT_FALSE(package) << c.what;
    EXPECT_EQ(package.error().status, c.status) << c.what;
  }
  struct Built {
    const char* what;
    transcribe_status status;
    std::vector<gguf::KeyValue> extra;
    std::string_view left_out;
  };
  std::vector<Built> built{
      {"other architecture", TRANSCRIBE_ERR_UNSUPPORTED_ARCH, {{"general.architecture", gguf::Value::string("whisper")}}, {}},
      {"no language", TRANSCRIBE_ERR_MODEL_DATA, {{"general.languages", gguf::Value::strings({})}}, {}},
      {"language model missing", TRANSCRIBE_ERR_MODEL_DATA, {}, "pocketsphinx.language_model"},
      {"option naming a file", TRANSCRIBE_ERR_UNSUPPORTED_PARAMETER, {{"pocketsphinx.decoder.logfn", gguf::Value::string("/tmp/x")}}, {}},
      {"option with a bad value", TRANSCRIBE_ERR_MODEL_DATA, {{"pocketsphinx.decoder.beam", gguf::Value::string("wide")}}, {}},
      {"other sample rate", TRANSCRIBE_ERR_UNSUPPORTED_SAMPLE_RATE, {{"transcribe.sample_rate", gguf::Value::u32(8000)}}, {}},
  };
  for (auto& c : built) {
    auto package = open_package(small_model(std::move(c.extra), c.left_out), dir_ / "cache");
    ASSERT_FALSE(package) << c.what;
    EXPECT_EQ(package.error().status, c.status) << c.what << ": " << package.error().message;
  }
  EXPECT_FALSE(fs::exists(dir_ / "cache")) << "nothing is unpacked from a refused file";
}

TEST_F(ModelPackageTest, TheChecksumRecordedBesideAFileDecidesWhetherItIsUsed) {
  const auto model = small_model({});
  const auto hash = model_checksum::sha256_file(model).value();
  std::string upper = hash;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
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
    fs::remove_all(dir_ / "cache");
    fs::remove(model_checksum::recorded_checksum_path(model));
    if (c.record) std::ofstream(model_checksum::recorded_checksum_path(model)) << *c.record;
    auto package = open_package(model, dir_ / "cache");
    if (!c.failure) {
      ASSERT_TRUE(package) << package.error().message;
      EXPECT_EQ(package->sha256, hash);
      continue;
    }
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().status, TRANSCRIBE_ERR_MODEL_DATA);
    EXPECT_EQ(package.error().message, *c.failure);
    EXPECT_FALSE(fs::exists(dir_ / "cache")) << "nothing of a damaged file is unpacked";
  }
}

TEST_F(ModelPackageTest, AnUnpackedFolderIsReusedOnlyWhenItWasUnpackedFromThisFile) {
  const auto model = small_model({});
  auto first = open_package(model, dir_ / "cache");
  ASSERT_TRUE(first) << first.error().message;
  const auto dictionary = first->unpacked / format::kDictionaryFile;
  const auto original = read_file(dictionary);
  const auto stamp = first->unpacked / "source.sha256";

  // Folders whose files have the right sizes but other content: one that
  // says it came from another file, and one from before folders said so.
  struct Case {
    const char* what;
    std::optional<std::string> stamp;
  };
  const std::vector<Case> cases{
      {"unpacked from another file", std::string(64, '0') + "\n"},
      {"no record of its file", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string other(original.size(), 'x');
    std::ofstream(dictionary, std::ios::binary | std::ios::trunc) << other;
    fs::remove(stamp);
    if (c.stamp) std::ofstream(stamp) << *c.stamp;
    auto again = open_package(model, dir_ / "cache");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->unpacked, first->unpacked);
    EXPECT_EQ(read_file(dictionary), original) << "unpacked again";
  }
  // A folder of this file is taken as it is.
  std::ofstream(first->unpacked / "marker") << "still here";
  ASSERT_TRUE(open_package(model, dir_ / "cache"));
  EXPECT_TRUE(fs::exists(first->unpacked / "marker"));
}

}  // namespace
}  // namespace parlavo::transcribe_engine
