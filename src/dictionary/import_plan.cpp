/*
 * Turns raw bytes into text, and text into a plan of additions and rejections, without changing
 * any settings. The plan walks the lines once in file order; a line with a separator becomes a
 * replacement, one without becomes a word. Each is checked against the current dictionary and
 * against the lines accepted before it, so the first of two equal entries wins. The preview then
 * renders the plan as JSON, with the line numbers of the file.
 */
#include "dictionary/import_plan.hpp"

#include <array>
#include <unordered_set>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::dictionary::dictionary_import {

namespace {

// Counted with char_count, not in bytes; a side of exactly 80 still passes.
constexpr std::size_t kSideMaxChars = 80;

// windows-1252 as the WHATWG Encoding Standard maps 0x80 to 0x9F; the five
// unassigned bytes stand for the C1 control of the same value.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The key for comparing entries: " Haus " and "haus" count as the same.
std::string fold(std::string_view text) { return text::to_lower(text::trim(text)); }

// Trimmed; one pair of equal quotation marks around it removed, then
// trimmed again.
std::string unquote(std::string_view text) {
  auto trimmed = text::trim(text);
  // Without the size test a lone quotation mark would match itself at both ends, and 1 - 2 would
  // wrap around. Only one pair goes: ""Haus"" becomes "Haus", with one pair left.
  if (trimmed.size() >= 2 && (trimmed.front() == '\'' || trimmed.front() == '"') && trimmed.back() == trimmed.front())
    trimmed = text::trim(trimmed.substr(1, trimmed.size() - 2));
  return std::string(trimmed);
}

// Both sides are views into the line passed in and are valid only as long as its text.
struct Split {
  std::string_view spoken;
  std::string_view written;
};

// The first separator (in this order) found anywhere decides; the line is
// split at its first occurrence.
std::optional<Split> split_row(std::string_view line) {
  // Rank beats position: "a, b -> c" splits at the arrow into "a, b" and "c", although the comma
  // comes first. The comma ranks last because it is the likeliest to occur within an entry.
  static constexpr std::array<std::string_view, 6> kSeparators = {"->", "=>", "\u2192", "\t", ";", ","};
  for (auto separator : kSeparators) {
    auto at = line.find(separator);
    if (at != std::string_view::npos) return Split{line.substr(0, at), line.substr(at + separator.size())};
  }
  return std::nullopt;
}

bool header_word(std::string_view side) {
  static const std::unordered_set<std::string> kWords = {"to",   "von",  "from",    "nach",       "wort",
                                                         "word", "spoken", "written", "gesprochen", "geschrieben"};
  return kWords.contains(text::to_lower(text::trim(side)));
}

// Sorts rows into the plan one at a time and must see them in file order. Words and spoken sides
// share one set of taken keys, so within a file the same text cannot be added both as a word and
// as the spoken side of a replacement.
class Planner {
 public:
  Planner(const std::vector<settings::SpokenReplacement>& replacements, const std::vector<std::string>& words)
      : replacements_(replacements) {
    for (const auto& word : words) current_words_.insert(fold(word));
  }

  void row(std::uint32_t line, std::string_view trimmed, bool first_row) {
    if (auto split = split_row(trimmed)) {
      replacement_row(line, trimmed, unquote(split->spoken), unquote(split->written), first_row);
    } else {
      word_row(line, trimmed, unquote(trimmed));
    }
  }

  // Callable only on an expiring planner, since it moves the plan out and leaves nothing useful
  // behind.
  ImportPlan result() && { return std::move(plan_); }

 private:
  void reject(std::uint32_t line, std::string_view text, Reason reason, std::optional<std::string> existing = {}) {
    plan_.rejected.push_back({line, std::string(text), reason, std::move(existing)});
  }

  void replacement_row(std::uint32_t line, std::string_view text, std::string spoken, std::string written,
                       bool first_row) {
    // The order of the checks decides which reason is reported. A heading such as "von;nach" is
    // recognised only in the first row; further down the same line is an ordinary replacement.
    if (first_row && header_word(spoken) && header_word(written)) return reject(line, text, Reason::notAnEntry);
    if (spoken.empty() || written.empty()) return reject(line, text, Reason::incomplete);
    // Compared exactly, so "haus -> Haus" remains a valid correction of case.
    if (spoken == written) return reject(line, text, Reason::noOp);
    if (text::char_count(spoken) > kSideMaxChars || text::char_count(written) > kSideMaxChars)
      return reject(line, text, Reason::tooLong);
    auto key = fold(spoken);
    for (const auto& existing : replacements_)
      if (fold(existing.spoken) == key) return reject(line, text, Reason::alreadyPresent, existing.written);
    // The key is taken only after the other checks have passed, so a rejected row does not block a
    // later one: after "a -> a", the row "a -> b" is still accepted.
    if (!taken_.insert(key).second) return reject(line, text, Reason::duplicateInFile);
    plan_.replacements.push_back({line, std::move(spoken), std::move(written)});
  }

  void word_row(std::uint32_t line, std::string_view text, std::string word) {
    // Happens for a line holding nothing but a pair of quotation marks; it is dropped without a
    // rejection entry.
    if (word.empty()) return;
    if (text::char_count(word) > kSideMaxChars) return reject(line, text, Reason::tooLong);
    auto key = fold(word);
    // The short circuit matters: a word already in the settings does not take its key, so a later
    // replacement for it in the same file can still be planned. A repeat within the file is
    // reported with the same reason.
    if (current_words_.contains(key) || !taken_.insert(key).second)
      return reject(line, text, Reason::alreadyPresent, word);
    plan_.words.push_back({line, std::move(word)});
  }

  // A reference, so the list must outlive the planner and stay unchanged meanwhile; apply_import
  // appends to it only after plan() has returned.
  const std::vector<settings::SpokenReplacement>& replacements_;
  std::unordered_set<std::string> current_words_;
  std::unordered_set<std::string> taken_;
  ImportPlan plan_;
};

}  // namespace

std::string decode(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // Decided for the text as a whole: a single invalid sequence makes every byte be read as
  // windows-1252.
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // An estimate, not a bound: byte 0x80 becomes the euro sign, which takes three bytes in UTF-8.
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else if (byte < 0xA0) {
      text::append_utf8(out, kHighControls[byte - 0x80]);
    } else {
      // From 0xA0 up, windows-1252 and Unicode share their values: 0xFC is U+00FC, "ü".
      text::append_utf8(out, byte);
    }
  }
  return out;
}

std::string_view key(Reason reason) {
  switch (reason) {
    case Reason::notAnEntry: return "notAnEntry";
    case Reason::incomplete: return "incomplete";
    case Reason::noOp: return "noOp";
    case Reason::tooLong: return "tooLong";
    case Reason::alreadyPresent: return "alreadyPresent";
    case Reason::duplicateInFile: return "duplicateInFile";
  }
  return "incomplete";
}

ImportPlan plan(std::string_view text, const std::vector<settings::SpokenReplacement>& replacements,
                const std::vector<std::string>& custom_words) {
  Planner planner(replacements, custom_words);
  bool seen_row = false;
  std::uint32_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A final newline puts the start at the end of the text, so no extra empty line is counted.
    start = end == std::string_view::npos ? text.size() : end + 1;
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto trimmed = text::trim(line);
    if (trimmed.empty() || trimmed.starts_with('#')) continue;
    // The first row is the first usable one, so a heading may follow comments or blank lines.
    planner.row(number, trimmed, !seen_row);
    seen_row = true;
  }
  return std::move(planner).result();
}

nlohmann::ordered_json preview_json(std::string_view file, const ImportPlan& plan) {
  nlohmann::ordered_json out;
  out["file"] = std::string(file);
  // Created up front, as are the other two lists, so an empty one appears as [] and not as a
  // missing key.
  out["replacements"] = nlohmann::ordered_json::array();
  for (const auto& row : plan.replacements)
    out["replacements"].push_back({{"line", row.line}, {"spoken", row.spoken}, {"written", row.written}});
  out["words"] = nlohmann::ordered_json::array();
  for (const auto& word : plan.words) out["words"].push_back({{"line", word.line}, {"word", word.word}});
  out["rejected"] = nlohmann::ordered_json::array();
  for (const auto& row : plan.rejected) {
    nlohmann::ordered_json entry;
    entry["line"] = row.line;
    entry["text"] = row.text;
    entry["reason"] = std::string(key(row.reason));
    // The key is present in each rejected entry, with null when there is no existing value to
    // show.
    entry["existing"] = row.existing ? nlohmann::ordered_json(*row.existing) : nlohmann::ordered_json(nullptr);
    out["rejected"].push_back(std::move(entry));
  }
  return out;
}

}  // namespace parlavo::dictionary::dictionary_import
