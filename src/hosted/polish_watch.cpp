/*
 * Checks how far a polished text departs from the raw dictation and sums that up in one log line.
 * Both texts become word lists with a normalised key for comparing and the original spelling for
 * reporting. compare then runs passes from strict to loose, and each marks the words it can
 * explain in two flag vectors parallel to the lists. A pass sees only what earlier ones left open,
 * so changing their order changes the counts. Words still open at the end become the lost and
 * added words and the longest lost span, and format_line writes only their numbers, not the words
 * themselves.
 */
#include "hosted/polish_watch.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>

#include "text/edit_distance.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::hosted::polish_watch {

namespace {

// Keys are compared exactly, so entries must be lower case. Stop words still take part in matching
// and in the lost span, and are left out only of the lost and added lists.
constexpr std::array<std::string_view, 186> kStopWords = {
    "der", "die", "das", "dem", "den", "des", "dessen", "deren", "ein", "eine", "einen", "einem", "einer", "eines",
    "diese", "dieser", "dieses", "diesem", "diesen", "jede", "jeder", "jedes", "jenem", "jener", "jenes", "alle",
    "aller", "alles", "ich", "du", "er", "sie", "es", "wir", "ihr", "mich", "dich", "ihn", "uns", "euch", "mir", "dir",
    "ihm", "ihnen", "sich", "man", "wer", "was", "welche", "welcher", "welches", "und", "oder", "aber", "dass", "weil",
    "wenn", "als", "während", "obwohl", "damit", "sodass", "denn", "doch", "mit", "bei", "für", "von", "zu", "in",
    "auf", "an", "vor", "nach", "aus", "um", "über", "unter", "durch", "gegen", "ohne", "seit", "trotz", "statt",
    "hier", "da", "dort", "dann", "noch", "auch", "schon", "jetzt", "ist", "sind", "war", "waren", "bin", "bist",
    "seid", "habe", "hast", "hat", "haben", "habt", "hatte", "hatten", "wird", "werden", "wirst", "werdet", "kann",
    "kannst", "können", "könnt", "muss", "musst", "müssen", "müsst", "soll", "sollst", "sollen", "sollt", "will",
    "willst", "wollen", "wollt", "mag", "möchte", "möchtest", "möchten", "möchtet", "würde", "würdest", "würden",
    "würdet", "the", "a", "an", "and", "or", "but", "is", "are", "was", "were", "this", "that", "these", "those", "he",
    "she", "it", "they", "we", "you", "i", "to", "of", "in", "on", "at", "for", "with", "from", "as", "which", "who",
    "whom", "be", "been", "being", "have", "has", "had", "do", "does", "did", "will", "would", "can", "could",
    "shall", "should", "may", "might", "must"};

constexpr std::array<std::string_view, 31> kFillerWords = {
    "äh",  "ähm", "hm",    "mhm", "halt",  "quasi",       "sozusagen", "ja",   "also", "ne",   "nee",
    "naja", "okay", "ok",  "so",  "ach",   "och",         "oh",        "na",   "eben", "mal",  "eigentlich",
    "irgendwie", "genau", "gut", "um", "uh", "er", "like", "basically", "actually"};

// Consulted only when the cleaned text contains a digit. Compounds such as "einundzwanzig" have no
// entry, so they stay open unless another pass explains them.
constexpr std::array<std::string_view, 28> kNumberWords = {
    "null",     "eins",     "ein",     "zwei",    "drei",     "vier",      "fünf",      "sechs",    "sieben", "acht",
    "neun",     "zehn",     "elf",     "zwölf",   "dreizehn", "vierzehn",  "fünfzehn",  "sechzehn", "siebzehn",
    "achtzehn", "neunzehn", "zwanzig", "dreißig", "vierzig",  "fünfzig",   "sechzig",   "hundert",  "halb"};

// "auf" and "zu" are stop words as well; left unmatched they count as commands, because that pass
// runs before the stop words are looked at.
constexpr std::array<std::string_view, 33> kCommandWords = {
    "komma", "punkt", "doppelpunkt", "semikolon", "fragezeichen", "ausrufezeichen", "absatz", "zeile",
    "anführungszeichen", "zitat", "klammer", "spiegelstrich", "aufzählungspunkt", "neuer", "neue", "auf", "zu",
    "ende", "comma", "period", "dot", "colon", "semicolon", "newline", "paragraph", "quote", "bracket", "dash",
    "bullet", "new", "open", "close", "end"};

// Searched as plain substrings of the lower-cased raw text, so phrases must be lower case.
constexpr std::string_view kSelfCorrectionPhrases[] = {"scratch that"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& table, std::string_view key) {
  return std::find(table.begin(), table.end(), key) != table.end();
}

// Distances and lengths are taken in code points, not bytes: "für" is 3 long here, though it takes
// 4 bytes in UTF-8.
std::u32string decode(std::string_view text) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(text::decode_next(text, pos));
  return out;
}

bool has_alnum(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size())
    if (text::is_alphanumeric(text::decode_next(text, pos))) return true;
  return false;
}

bool has_ascii_digit(std::string_view key) {
  return std::any_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The pattern is compiled on the first call for a flag and ignored afterwards, so each slot and
// flag pair must belong to a single pattern.
const pipeline::Regex& compiled(std::string_view pattern, std::optional<pipeline::Regex>& slot, std::once_flag& once) {
  std::call_once(once, [&] { slot.emplace(std::move(*pipeline::Regex::compile(pattern))); });
  return *slot;
}

// The longest common subsequence of the key sequences, walked from the
// start; one decision bit per cell keeps the table small.
void align(const std::vector<WatchWord>& raw, const std::vector<WatchWord>& cleaned, std::vector<bool>& raw_done,
           std::vector<bool>& cleaned_done) {
  const std::size_t n = raw.size(), m = cleaned.size();
  if (n == 0 || m == 0) return;
  // Equal keys get equal numbers, so the n * m loop compares integers instead of strings. The map
  // holds views into the two lists, which outlive it.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  auto id_of = [&](std::string_view key) { return ids.try_emplace(key, static_cast<std::uint32_t>(ids.size())).first->second; };
  std::vector<std::uint32_t> a(n), b(m);
  for (std::size_t i = 0; i < n; ++i) a[i] = id_of(raw[i].key);
  for (std::size_t j = 0; j < m; ++j) b[j] = id_of(cleaned[j].key);

  // Only two rows of lengths are kept: `next` for raw word i + 1 and `current` for i. Filling from
  // the end makes each cell the best length for the remaining suffixes, which is what lets the
  // walk below go forwards.
  std::vector<std::uint32_t> next(m + 1, 0), current(m + 1, 0);
  std::vector<bool> advance_raw(n * m, false);
  for (std::size_t i = n; i-- > 0;) {
    current[m] = 0;
    for (std::size_t j = m; j-- > 0;) {
      if (a[i] == b[j]) {
        current[j] = next[j + 1] + 1;
      } else {
        // Set when skipping the raw word leaves a strictly longer match; on a tie the cleaned word
        // is skipped.
        advance_raw[i * m + j] = current[j + 1] < next[j];
        current[j] = std::max(next[j], current[j + 1]);
      }
    }
    std::swap(next, current);
  }
  // Raw "a b c" against cleaned "b c": at the first cell skipping "a" still allows 2 matches and
  // skipping "b" only 1, so the raw side advances, then "b" and "c" pair up.
  std::size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (a[i] == b[j]) {
      raw_done[i++] = true;
      cleaned_done[j++] = true;
    } else if (advance_raw[i * m + j]) {
      ++i;
    } else {
      ++j;
    }
  }
}

// Two adjacent unexplained words of `pairs` written as one word of `singles`.
std::uint32_t merge_pairs(const std::vector<WatchWord>& pairs, std::vector<bool>& pairs_done,
                          const std::vector<WatchWord>& singles, std::vector<bool>& singles_done) {
  std::uint32_t merges = 0;
  for (std::size_t j = 0; j + 1 < pairs.size(); ++j) {
    if (pairs_done[j] || pairs_done[j + 1]) continue;
    // Hyphens are dropped on both sides, so "e" and "mail" join to "email" and equal "e-mail". A
    // distance of up to 2 leaves room for a linking letter or a small spelling change.
    const auto joined = decode(strip_hyphens(pairs[j].key) + strip_hyphens(pairs[j + 1].key));
    for (std::size_t k = 0; k < singles.size(); ++k) {
      if (singles_done[k]) continue;
      if (text::edit_distance(decode(strip_hyphens(singles[k].key)), joined) < 3) {
        // Marking both halves keeps the next round from using the second one again, so no word
        // takes part in two merges.
        pairs_done[j] = pairs_done[j + 1] = singles_done[k] = true;
        ++merges;
        break;
      }
    }
  }
  return merges;
}

}  // namespace

// Maps U+2010 to U+2014 and the minus sign U+2212 to "-", so that a word with a non-breaking
// hyphen gets the same key as one typed with a plain one. Other characters are copied byte for
// byte.
std::string unify_dashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = text::decode_next(text, pos);
    if ((c >= 0x2010 && c <= 0x2014) || c == 0x2212) out.push_back('-');
    else out.append(text.substr(start, pos - start));
  }
  return out;
}

// Removes only the ASCII hyphen, so other dashes must have gone through unify_dashes first.
// Working on bytes is sound, as "-" never occurs inside a multi-byte UTF-8 sequence.
std::string strip_hyphens(std::string_view key) {
  std::string out;
  for (char c : key)
    if (c != '-') out.push_back(c);
  return out;
}

// Cuts each piece from its first to its last alphanumeric character and keeps what lies between:
// "(E-Mail)," gives the text "E-Mail" and the key "e-mail".
std::vector<WatchWord> words(std::string_view text) {
  std::vector<WatchWord> out;
  for (auto piece : text::split_white_space(text)) {
    std::size_t first = std::string_view::npos, last_end = 0, pos = 0;
    while (pos < piece.size()) {
      std::size_t start = pos;
      if (text::is_alphanumeric(text::decode_next(piece, pos))) {
        if (first == std::string_view::npos) first = start;
        last_end = pos;
      }
    }
    // A piece of punctuation alone, such as a free-standing dash, is no word.
    if (first == std::string_view::npos) continue;
    std::string word(piece.substr(first, last_end - first));
    std::string key = unify_dashes(text::to_lower(word));
    out.push_back({std::move(word), std::move(key)});
  }
  return out;
}

// Returns keys, not original spellings, in text order and with repeats kept.
std::vector<std::string> content_words(const std::vector<WatchWord>& list) {
  std::vector<std::string> out;
  for (const auto& word : list)
    if (!in(kStopWords, word.key) && !in(kFillerWords, word.key) && has_alnum(word.key)) out.push_back(word.key);
  return out;
}

std::size_t levenshtein(std::string_view a, std::string_view b) { return text::edit_distance(decode(a), decode(b)); }

// Two ways to match: a distance below 3 if the longer word has at least 6 characters, or 4 shared
// leading or trailing characters if both have at least 5. "arbeiten" and "arbeitsamt" match by
// prefix; "haus" and "hause" are too short for either rule.
bool same_word(std::string_view a, std::string_view b) {
  const auto x = decode(a), y = decode(b);
  if (std::max(x.size(), y.size()) > 5 && text::edit_distance(x, y) < 3) return true;
  if (x.size() < 5 || y.size() < 5) return false;
  std::size_t prefix = 0;
  while (prefix < x.size() && prefix < y.size() && x[prefix] == y[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < x.size() && suffix < y.size() && x[x.size() - 1 - suffix] == y[y.size() - 1 - suffix]) ++suffix;
  return prefix >= 4 || suffix >= 4;
}

// `key` must already be normalised; the user's entries are trimmed, lower-cased and dash-unified
// here to fit it. An entry of several words cannot match, since a key from words() holds no white
// space.
bool is_filler(std::string_view key, const std::vector<std::string>& user_fillers) {
  if (in(kFillerWords, key)) return true;
  for (const auto& filler : user_fillers)
    if (unify_dashes(text::to_lower(text::trim(filler))) == key) return true;
  return false;
}

// Matches a word beginning with "streich" and the word "das" in either order with at most three
// words between them, as in "streich bitte das".
const pipeline::Regex& self_correction_span() {
  static std::optional<pipeline::Regex> slot;
  static std::once_flag once;
  return compiled(R"((?i)\bstreich\w*\b(?:\s+\S+){0,3}\s+\bdas\b|\bdas\b(?:\s+\S+){0,3}\s+\bstreich\w*\b)", slot, once);
}

// Needs at least one more letter after "streich": "streiche" is enough alone, while the bare form
// counts only together with "das" in the span pattern.
const pipeline::Regex& self_correction_verb() {
  static std::optional<pipeline::Regex> slot;
  static std::once_flag once;
  return compiled(R"((?i)\bstreich\w+\b)", slot, once);
}

// The text between the markers must be non-empty, stay on one line and not contain the marker's
// own character.
const pipeline::Regex& markdown_bold() {
  static std::optional<pipeline::Regex> slot;
  static std::once_flag once;
  return compiled(R"(\*\*[^*\n]+\*\*|__[^_\n]+__)", slot, once);
}

PolishAssessment compare(std::string_view raw_text, std::string_view cleaned_text,
                         const std::vector<std::string>& user_fillers) {
  PolishAssessment result;
  const std::string lowered = text::to_lower(raw_text);
  // Decided before the length check, so the flag is set for texts too long to compare as well.
  result.self_correction = self_correction_span().matches(lowered) || self_correction_verb().matches(lowered);
  for (auto phrase : kSelfCorrectionPhrases) result.self_correction |= lowered.find(phrase) != std::string::npos;

  const auto raw = words(raw_text), cleaned = words(cleaned_text);
  // Bounds the n * m table in align; past the limit the result carries only the self-correction
  // flag.
  if (raw.size() > kMaxWords || cleaned.size() > kMaxWords) return result;
  std::vector<bool> raw_done(raw.size(), false), cleaned_done(cleaned.size(), false);
  align(raw, cleaned, raw_done, cleaned_done);
  // First two raw words written as one, then one raw word written as two. Both runs share the
  // flags, so the second cannot reuse words taken by the first.
  std::uint32_t merges = merge_pairs(raw, raw_done, cleaned, cleaned_done);
  merges += merge_pairs(cleaned, cleaned_done, raw, raw_done);

  // Takes the first open cleaned word that is similar enough, wherever it stands in the text.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw_done[i]) continue;
    for (std::size_t j = 0; j < cleaned.size(); ++j) {
      if (!cleaned_done[j] && same_word(raw[i].key, cleaned[j].key)) {
        raw_done[i] = cleaned_done[j] = true;
        ++result.reworded;
        break;
      }
    }
  }
  // A stuttered word is explained by its predecessor and not counted. With raw "das das haus" and
  // cleaned "das haus", align leaves the second "das" open and it is closed here; if neither
  // survives, the first one stays open.
  for (std::size_t i = 1; i < raw.size(); ++i)
    if (!raw_done[i] && raw[i].key == raw[i - 1].key) raw_done[i] = true;

  const bool cleaned_digits =
      std::any_of(cleaned.begin(), cleaned.end(), [](const WatchWord& w) { return has_ascii_digit(w.key); });
  // Without a digit in the cleaned text, a dropped "zwölf" stays open and ends up as lost.
  if (cleaned_digits) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (!raw_done[i] && (in(kNumberWords, raw[i].key) || has_ascii_digit(raw[i].key))) {
        raw_done[i] = true;
        ++result.numbers;
      }
    }
  }
  // Both sides count: "zwölf" written as "12" adds 2 to `numbers`, one for the raw word and one
  // for the cleaned.
  for (std::size_t j = 0; j < cleaned.size(); ++j) {
    if (!cleaned_done[j] && has_ascii_digit(cleaned[j].key)) {
      cleaned_done[j] = true;
      ++result.numbers;
    }
  }
  result.reworded += merges;

  // Fillers are tested first, so a command word that the user lists as a filler counts as a
  // filler.
  auto fillers_and_commands = [&](const std::vector<WatchWord>& list, std::vector<bool>& done) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (done[i]) continue;
      if (is_filler(list[i].key, user_fillers)) {
        done[i] = true;
        ++result.fillers;
      } else if (in(kCommandWords, list[i].key)) {
        done[i] = true;
        ++result.commands;
      }
    }
  };
  fillers_and_commands(raw, raw_done);
  fillers_and_commands(cleaned, cleaned_done);

  // Finds the longest run of open raw words; any explained word ends a run, and the strict
  // comparison keeps the earliest of equal runs.
  std::size_t best_start = 0, best_length = 0;
  for (std::size_t i = 0; i < raw.size();) {
    if (raw_done[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < raw.size() && !raw_done[end]) ++end;
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end;
  }
  // Stop words count towards the three: a dropped "mit dem alten" is reported as a span, though
  // only "alten" enters `lost`.
  if (best_length >= 3) {
    std::string span;
    for (std::size_t i = best_start; i < best_start + best_length; ++i) {
      if (!span.empty()) span += ' ';
      span += raw[i].text;
    }
    result.span = std::move(span);
  }
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (!raw_done[i] && !in(kStopWords, raw[i].key)) result.lost.push_back(raw[i].text);
  for (std::size_t j = 0; j < cleaned.size(); ++j)
    if (!cleaned_done[j] && !in(kStopWords, cleaned[j].key)) result.added.push_back(cleaned[j].text);
  return result;
}

std::string format_line(const PolishAssessment& a) {
  std::string line = "polish watch: ";
  // The span is tested separately because a run made only of stop words leaves both lists empty.
  const bool changed = !a.lost.empty() || !a.added.empty() || a.span;
  if (!changed) {
    line += "clean";
  } else {
    std::vector<std::string> parts;
    if (!a.lost.empty()) parts.push_back("lost=" + std::to_string(a.lost.size()));
    if (!a.added.empty()) parts.push_back("added=" + std::to_string(a.added.size()));
    if (a.span) parts.push_back("span=" + std::to_string(text::split_white_space(*a.span).size()));
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? " " : "") + parts[i];
  }
  std::optional<std::string> note;
  // An unchanged text without a self-correction gets no note, but its counts still appear, as in
  // "polish watch: clean (fillers=3)". With two lost words and one reworded the line reads "polish
  // watch: lost=2 (self-correction: no, reworded=1)".
  if (changed || a.self_correction) note = std::string("self-correction: ") + (a.self_correction ? "yes" : "no");
  std::string counts;
  auto add = [&](std::string_view name, std::uint32_t value) {
    if (value == 0) return;
    if (!counts.empty()) counts += ' ';
    counts += std::string(name) + "=" + std::to_string(value);
  };
  add("reworded", a.reworded);
  add("fillers", a.fillers);
  add("commands", a.commands);
  add("numbers", a.numbers);
  std::string detail = note.value_or("");
  if (!counts.empty()) detail += (detail.empty() ? "" : ", ") + counts;
  if (!detail.empty()) line += " (" + detail + ")";
  return line;
}

std::string assess(std::string_view raw, std::string_view cleaned, const std::vector<std::string>& user_fillers) {
  return format_line(compare(raw, cleaned, user_fillers));
}

}  // namespace parlavo::hosted::polish_watch
