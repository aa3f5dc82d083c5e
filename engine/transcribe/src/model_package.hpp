#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/transcribe/src/failure.hpp"

namespace parlavo::transcribe_engine {

// What a model file declares, and the folder its packed files were unpacked
// to (the recognition back end reads its data from files).
struct ModelPackage {
  std::filesystem::path file;
  std::string sha256;
  std::string name;
  std::string variant;
  std::vector<std::string> languages;
  std::uint32_t sample_rate = 16000;
  bool supports_streaming = false;
  bool supports_translate = false;
  bool supports_language_detect = false;
  // Decoder options as the back end spells them ("-beam", "1e-60").
  std::vector<std::pair<std::string, std::string>> decoder_options;
  std::filesystem::path unpacked;
};

// The folder below which model files are unpacked, one sub-folder per file
// content (named by its SHA-256, which the sub-folder also records):
// $TRANSCRIBE_CACHE_DIR, else
// $XDG_CACHE_HOME/parlavo/transcribe, else ~/.cache/parlavo/transcribe.
std::filesystem::path default_cache_root();

// Reads and checks a model file and makes sure its packed files are unpacked
// below `cache_root`. A file whose SHA-256 differs from the checksum recorded
// beside it is damaged and refused before anything of it is read. Statuses:
// file not found, invalid model file (not GGUF), unsupported architecture,
// model data (damaged file, missing or bad entries).
Outcome<ModelPackage> open_package(const std::filesystem::path& file, const std::filesystem::path& cache_root);

}  // namespace parlavo::transcribe_engine
