#pragma once
// The three steps of a bulk import: remembering the file the dialog
// answered (usable for 300 s), previewing what an import would do, and
// applying it in one settings write. The front end never hands over a path.

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "dictionary/dictionary_state.hpp"
#include "runtime/clock.hpp"
#include "runtime/json.hpp"

namespace parlavo::dictionary::dictionary_import {

inline constexpr std::chrono::seconds kPickLifetime{300};

// The file the core's own dialog produced in this process.
class DictionaryImportPick {
 public:
  void store(std::filesystem::path path, Clock::SteadyTime now);
  // The preview copies the path; the apply takes it out, expired or not.
  std::optional<std::filesystem::path> copy(Clock::SteadyTime now) const;
  std::optional<std::filesystem::path> take(Clock::SteadyTime now);

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
  Clock::SteadyTime picked_at_{};
};

using PreviewResult = std::expected<nlohmann::ordered_json, std::string>;

PreviewResult preview_import(DictionaryState& state, const DictionaryImportPick& pick);
PreviewResult apply_import(DictionaryState& state, DictionaryImportPick& pick);

}  // namespace parlavo::dictionary::dictionary_import
