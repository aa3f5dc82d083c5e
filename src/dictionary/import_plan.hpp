#pragma once
// Planning a bulk import of words and replacements from a plain-text list:
// decoding the file's bytes, splitting and unquoting its rows, and sorting
// them into what would be added and what cannot be used, with the reason.
// Text only; the file is read elsewhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/json.hpp"
#include "settings/dictionary_records.hpp"

namespace parlavo::dictionary::dictionary_import {

// A leading byte order mark dropped; UTF-8 when valid, else windows-1252.
std::string decode(std::string_view bytes);

struct ImportRow {
  std::uint32_t line = 0;
  std::string spoken;
  std::string written;
  bool operator==(const ImportRow&) const = default;
};

struct ImportWord {
  std::uint32_t line = 0;
  std::string word;
  bool operator==(const ImportWord&) const = default;
};

enum class Reason { notAnEntry, incomplete, noOp, tooLong, alreadyPresent, duplicateInFile };
std::string_view key(Reason reason);

struct RejectedRow {
  std::uint32_t line = 0;
  std::string text;  // the trimmed line
  Reason reason = Reason::incomplete;
  std::optional<std::string> existing;  // only for alreadyPresent
  bool operator==(const RejectedRow&) const = default;
};

struct ImportPlan {
  std::vector<ImportRow> replacements;
  std::vector<ImportWord> words;
  std::vector<RejectedRow> rejected;
  bool operator==(const ImportPlan&) const = default;
};

ImportPlan plan(std::string_view text, const std::vector<settings::SpokenReplacement>& replacements,
                const std::vector<std::string>& custom_words);

// DictionaryImportPreview: {"file","replacements":[{line,spoken,written}],
// "words":[{line,word}],"rejected":[{line,text,reason,existing}]}
nlohmann::ordered_json preview_json(std::string_view file, const ImportPlan& plan);

}  // namespace parlavo::dictionary::dictionary_import
