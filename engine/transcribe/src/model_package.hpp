#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/transcribe/src/failure.hpp"
#include "engine/transcribe/src/vocabulary.hpp"

namespace parlavo::transcribe_engine {

// What a model file declares, with its two graphs read into memory (the
// recogniser is built from these bytes; nothing is unpacked to files).
struct ModelPackage {
  std::filesystem::path file;
  std::string sha256;
  std::string name;
  std::string variant;
  std::string license;
  std::vector<std::string> languages;
  std::uint32_t sample_rate = 16000;
  bool supports_streaming = false;
  bool supports_translate = false;
  bool supports_language_detect = false;
  Vocabulary vocabulary;
  std::string encoder_graph;
  std::string decoder_graph;
};

// Reads and checks a model file, holding its graphs in memory. A file whose
// SHA-256 differs from the checksum recorded beside it is damaged and refused
// before anything of it is read. Statuses: file not found, invalid model file
// (not GGUF), unsupported architecture, model data (damaged file, missing or
// bad entries).
Outcome<ModelPackage> open_package(const std::filesystem::path& file);

}  // namespace parlavo::transcribe_engine
