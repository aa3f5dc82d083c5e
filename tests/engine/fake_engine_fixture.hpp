#pragma once

// Drives the scriptable fake engine library: writes its script, reads its
// call trace, and opens it through the bindings. Each test gets its own
// folder; the fake is told where through its environment variables.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/bindings/transcribe_cpp.hpp"
#include "runtime/json.hpp"
#include "tests/engine/temp_dir.hpp"

namespace parlavo::engine_test {

class FakeEngineFixture : public ::testing::Test {
 protected:
  using Json = nlohmann::json;

  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    ::setenv("TRANSCRIBE_FAKE_SCRIPT", (dir_ / "script.json").c_str(), 1);
    ::setenv("TRANSCRIBE_FAKE_TRACE", (dir_ / "trace.jsonl").c_str(), 1);
    write_script(Json::object());
    model_path_ = dir_ / "model.gguf";
    std::ofstream(model_path_) << "fake model";
  }

  void TearDown() override {
    ::unsetenv("TRANSCRIBE_FAKE_SCRIPT");
    ::unsetenv("TRANSCRIBE_FAKE_TRACE");
  }

  void write_script(const Json& script) {
    auto path = dir_ / "script.json";
    std::ofstream(path, std::ios::trunc) << script.dump();
  }

  // The trace lines so far, all or those of one function.
  std::vector<Json> trace(const std::string& function = {}) const {
    std::vector<Json> lines;
    std::ifstream in(dir_ / "trace.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      auto entry = Json::parse(line);
      if (function.empty() || entry["fn"] == function) lines.push_back(std::move(entry));
    }
    return lines;
  }

  void clear_trace() { std::filesystem::remove(dir_ / "trace.jsonl"); }

  // A fresh binding library object (its own version check) on the fake.
  std::shared_ptr<const transcribe_cpp::Library> library() {
    auto library = transcribe_cpp::Library::open(PARLAVO_FAKE_ENGINE_PATH);
    EXPECT_TRUE(library) << library.error().display();
    return library ? *library : nullptr;
  }

  transcribe_cpp::Result<std::shared_ptr<transcribe_cpp::Model>> load(
      const std::shared_ptr<const transcribe_cpp::Library>& library, transcribe_cpp::Backend backend = transcribe_cpp::Backend::Cpu,
      std::int32_t gpu_device = 0) {
    return transcribe_cpp::Model::load(library, model_path_, backend, gpu_device);
  }

  // A loaded model and one session on it.
  transcribe_cpp::Session open_session() {
    auto model = load(library());
    EXPECT_TRUE(model) << model.error().display();
    auto session = transcribe_cpp::Session::create(*model);
    EXPECT_TRUE(session) << session.error().display();
    return std::move(*session);
  }

  TempDir temp_;
  const std::filesystem::path& dir_ = temp_.path();
  std::filesystem::path model_path_;
};

}  // namespace parlavo::engine_test
