/*
 * Translates between the dictionary lists and the sync service's JSON and merges answers into the
 * lists. exchange serializes a request, sends it and parses the reply; apply_answer then changes
 * the lists entry by entry. Parsing is all or nothing, so one misshapen entry discards the answer,
 * while an entry that merely breaks the text rules is skipped and counted during the merge. An
 * entry is identified by its kind and spoken form, compared byte for byte; the written text and
 * the source are content that may change under the same key.
 */
#include "dictionary/protocol.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <limits>

#include "dictionary/log_targets.hpp"
#include "dictionary/rules.hpp"
#include "hosted/service_frame.hpp"
#include "hosted/strict_json.hpp"
#include "runtime/log.hpp"

namespace parlavo::dictionary {

namespace {

using nlohmann::json;

// check_field returns an objection or nothing, so an empty result means that the text is
// acceptable.
bool field_ok(std::string_view text) { return !dictionary_rules::check_field(text); }

const char* source_text(const settings::ReplacementSource& source) {
  using Kind = settings::ReplacementSource::Kind;
  switch (source.kind) {
    case Kind::Learned: return "learned";
    case Kind::Imported: return "imported";
    case Kind::Manual:
    // Shared has no word of its own in the request and goes out as "manual".
    case Kind::Shared: return "manual";
  }
  return "manual";
}

// An empty optional equals no text, so a missing source and an unknown one both become manual.
// "imported" carries no further detail in the answer, hence the empty argument.
settings::ReplacementSource source_of(const std::optional<std::string>& source) {
  if (source == "learned") return settings::ReplacementSource::learned();
  if (source == "imported") return settings::ReplacementSource::imported({});
  return settings::ReplacementSource::manual();
}

// A member that must be a string when present; null counts as absent.
bool read_optional_string(const json& object, const char* key, std::optional<std::string>& out) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// Stricter than read_optional_string: an explicit null is not a boolean and is refused, and only a
// missing member keeps the default.
bool read_flag(const json& object, const char* key, bool& out) {
  auto found = object.find(key);
  if (found == object.end()) return true;
  if (!found->is_boolean()) return false;
  out = found->get<bool>();
  return true;
}

// Kind and spoken form are required. The kind's value is not checked here: an unknown one is read
// normally and later passed over by apply_kept, so it does not spoil the whole answer.
std::optional<WireAnswer> read_answer_entry(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto kind = value.find("kind");
  auto spoken = value.find("spoken");
  if (kind == value.end() || !kind->is_string() || spoken == value.end() || !spoken->is_string()) return std::nullopt;
  WireAnswer entry{kind->get<std::string>(), spoken->get<std::string>(), {}, {}, false, false};
  if (!read_optional_string(value, "written", entry.written) || !read_optional_string(value, "source", entry.source) ||
      !read_flag(value, "mine", entry.mine) || !read_flag(value, "deleted", entry.deleted))
    return std::nullopt;
  return entry;
}

bool same_key(const DictionaryKey& key, std::string_view kind, std::string_view spoken) {
  return key.kind == kind && key.spoken == spoken;
}

// Kind and spoken form as one hashable text; a kind never holds a NUL.
std::string joined(std::string_view kind, std::string_view spoken) {
  // The separator keeps different pairs apart: without it "ab" + "c" and "a" + "bc" would give the
  // same text.
  std::string out;
  out.reserve(kind.size() + 1 + spoken.size());
  out.append(kind).push_back('\0');
  out.append(spoken);
  return out;
}

std::unordered_set<std::string> key_texts(const std::vector<DictionaryKey>& keys) {
  std::unordered_set<std::string> set;
  set.reserve(keys.size());
  for (const auto& key : keys) set.insert(joined(key.kind, key.spoken));
  return set;
}

// How many entries of each list hold a spoken form, so that looking an
// entry up costs the same for any list length.
class Presence {
 public:
  // Built once per answer and then kept in step by hand: apply_kept must report each entry it
  // appends and apply_deleted each key it clears. A key counted here but gone from its list would
  // make apply_kept dereference the end of that list.
  explicit Presence(const Lists& lists) {
    for (const auto& w : lists.words) ++counts_[joined(kWord, w)];
    for (const auto& r : lists.replacements) ++counts_[joined(kReplacement, r.spoken)];
    for (const auto& s : lists.snippets) ++counts_[joined(kSnippet, s.spoken)];
  }
  bool has(std::string_view kind, std::string_view spoken) const {
    auto found = counts_.find(joined(kind, spoken));
    return found != counts_.end() && found->second > 0;
  }
  void added(std::string_view kind, std::string_view spoken) { ++counts_[joined(kind, spoken)]; }
  // Drops the whole count, because remove_all erases duplicates of the spoken form as well.
  void removed_all(std::string_view kind, std::string_view spoken) { counts_.erase(joined(kind, spoken)); }

 private:
  std::unordered_map<std::string, std::size_t> counts_;
};

template <class T, class Spoken>
std::uint32_t remove_all(std::vector<T>& list, std::string_view spoken, Spoken spoken_of) {
  // Returns how many items went, so one deletion adds 2 to the removed count when the list held
  // the spoken form twice.
  return static_cast<std::uint32_t>(std::erase_if(list, [&](const T& item) { return spoken_of(item) == spoken; }));
}

// Adds an entry or updates the one with the same key. Only an addition raises `added`; a changed
// written text is not counted.
void apply_kept(Lists& lists, Presence& presence, const WireAnswer& entry, ApplyCounts& counts) {
  const std::string written = entry.written.value_or(std::string{});
  const bool present = presence.has(entry.kind, entry.spoken);
  if (entry.kind == kWord) {
    // A word consists of its spoken form alone, so there is nothing to update.
    if (present) return;
    lists.words.push_back(entry.spoken);
  } else if (entry.kind == kReplacement) {
    auto source = source_of(entry.source);
    if (!present) {
      // Read before `source` is moved into the new entry.
      bool learned = source.kind == settings::ReplacementSource::Kind::Learned;
      lists.replacements.push_back({entry.spoken, written, learned, std::move(source)});
    } else {
      // `present` guarantees a match, which is why the result is used without comparing it with
      // the end. The first match is the one updated.
      auto found = std::find_if(lists.replacements.begin(), lists.replacements.end(),
                                [&](const SpokenReplacement& r) { return r.spoken == entry.spoken; });
      // The source is replaced only along with the text. An entry that comes back unchanged keeps
      // its local source; otherwise one marked Shared, which is sent as "manual", would turn into
      // Manual after a round.
      if (found->written != written) {
        found->written = written;
        found->source = std::move(source);
      }
      return;
    }
  } else if (entry.kind == kSnippet) {
    if (present) {
      auto found = std::find_if(lists.snippets.begin(), lists.snippets.end(),
                                [&](const TextSnippet& s) { return s.spoken == entry.spoken; });
      found->written = written;
      return;
    }
    lists.snippets.push_back({entry.spoken, written});
  } else {
    // An unknown kind leaves before the bookkeeping below, so it is neither counted nor recorded
    // as present.
    return;
  }
  // Recorded at once, so a repeat of the same key later in the answer is treated as an update and
  // not appended again.
  presence.added(entry.kind, entry.spoken);
  ++counts.added;
}

void apply_deleted(Lists& lists, Presence& presence, const WireAnswer& entry, ApplyCounts& counts) {
  // Covers deletions of entries this device never had, and unknown kinds too, since Presence only
  // ever records the three known ones.
  if (!presence.has(entry.kind, entry.spoken)) return;
  presence.removed_all(entry.kind, entry.spoken);
  if (entry.kind == kWord)
    counts.removed += remove_all(lists.words, entry.spoken, [](const std::string& w) -> const std::string& { return w; });
  else if (entry.kind == kReplacement)
    counts.removed += remove_all(lists.replacements, entry.spoken, [](const SpokenReplacement& r) { return r.spoken; });
  else if (entry.kind == kSnippet)
    counts.removed += remove_all(lists.snippets, entry.spoken, [](const TextSnippet& s) { return s.spoken; });
}

}  // namespace

// Words have no written text and go out with null there. Words and snippets are sent as "manual";
// only replacements carry a source of their own.
std::vector<WireEntry> request_entries(const std::vector<std::string>& words,
                                    const std::vector<SpokenReplacement>& replacements,
                                    const std::vector<TextSnippet>& snippets) {
  std::vector<WireEntry> entries;
  entries.reserve(words.size() + replacements.size() + snippets.size());
  for (const auto& word : words) entries.push_back({std::string(kWord), word, std::nullopt, "manual"});
  for (const auto& r : replacements)
    entries.push_back({std::string(kReplacement), r.spoken, r.written, source_text(r.source)});
  for (const auto& s : snippets) entries.push_back({std::string(kSnippet), s.spoken, s.written, "manual"});
  return entries;
}

// ordered_json writes members in the order they are set here. A missing time mark is sent as null,
// not left out.
std::string serialize(const SyncRequest& request) {
  nlohmann::ordered_json body;
  body["since"] = request.since ? nlohmann::ordered_json(*request.since) : nlohmann::ordered_json(nullptr);
  auto& entries = body["entries"] = nlohmann::ordered_json::array();
  for (const auto& e : request.entries) {
    nlohmann::ordered_json entry;
    entry["kind"] = e.kind;
    entry["spoken"] = e.spoken;
    entry["written"] = e.written ? nlohmann::ordered_json(*e.written) : nlohmann::ordered_json(nullptr);
    entry["source"] = e.source;
    entries.push_back(std::move(entry));
  }
  // ordered_json keeps its members in a vector, so adding this one may move the others; `entries`
  // must not be used from here on.
  auto& removed = body["removed"] = nlohmann::ordered_json::array();
  for (const auto& key : request.removed) {
    nlohmann::ordered_json entry;
    entry["kind"] = key.kind;
    entry["spoken"] = key.spoken;
    removed.push_back(std::move(entry));
  }
  // Texts came from the settings and may hold ill-formed bytes; replace
  // them rather than throw.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<SyncAnswer> parse_sync_answer(std::string_view body) {
  auto document = hosted::parse_strict(body);
  if (!document || !document->is_object()) return std::nullopt;
  auto now = document->find("now");
  // The time mark is required because the caller stores it as the next round's `since`.
  if (now == document->end() || !now->is_string()) return std::nullopt;
  SyncAnswer answer{now->get<std::string>(), {}};
  auto entries = document->find("entries");
  // A missing list means no changes. A list that is present with another type, null included,
  // makes the answer unreadable.
  if (entries == document->end()) return answer;
  if (!entries->is_array()) return std::nullopt;
  answer.entries.reserve(entries->size());
  for (const auto& value : *entries) {
    auto entry = read_answer_entry(value);
    // Skipping just this entry would let the new time mark be stored although a change was lost,
    // so the whole answer is refused.
    if (!entry) return std::nullopt;
    answer.entries.push_back(std::move(*entry));
  }
  return answer;
}

std::optional<WireDictionary> read_wire_dictionary(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  auto name = value.find("name");
  auto role = value.find("role");
  if (id == value.end() || name == value.end() || role == value.end()) return std::nullopt;
  if (!name->is_string() || !role->is_string()) return std::nullopt;
  WireDictionary dictionary{0, name->get<std::string>(), role->get<std::string>()};
  // is_number_integer is true for unsigned values as well, hence the second test. A fraction such
  // as 7.0 matches neither branch and is refused.
  if (id->is_number_integer() && !id->is_number_unsigned()) {
    dictionary.id = id->get<std::int64_t>();
  } else if (id->is_number_unsigned()) {
    auto raw = id->get<std::uint64_t>();
    // Values above 2^63 - 1 do not fit the signed id: 9223372036854775808 would turn negative in
    // the cast.
    if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    dictionary.id = static_cast<std::int64_t>(raw);
  } else {
    return std::nullopt;
  }
  return dictionary;
}

std::optional<std::vector<WireDictionary>> read_wire_list(const json& value) {
  const json* list = &value;
  // Accepts the object bare or wrapped in an array of one, so {"dictionaries":[]} and
  // [{"dictionaries":[]}] read the same. An array of any other length fails the object test below.
  if (value.is_array() && value.size() == 1) list = &value[0];
  if (!list->is_object()) return std::nullopt;
  auto dictionaries = list->find("dictionaries");
  if (dictionaries == list->end() || !dictionaries->is_array()) return std::nullopt;
  std::vector<WireDictionary> out;
  for (const auto& item : *dictionaries) {
    auto dictionary = read_wire_dictionary(item);
    if (!dictionary) return std::nullopt;
    out.push_back(std::move(*dictionary));
  }
  return out;
}

// A missing written text is checked as an empty one. Unknown kinds pass, so they are ignored later
// rather than counted as rejected.
bool wire_entry_ok(const WireAnswer& entry) {
  const std::string_view written = entry.written ? std::string_view(*entry.written) : std::string_view{};
  if (entry.kind == kWord) return field_ok(entry.spoken);
  if (entry.kind == kReplacement) return field_ok(entry.spoken) && field_ok(written);
  if (entry.kind == kSnippet) return field_ok(entry.spoken) && !dictionary_rules::check_snippet_text(written);
  return true;
}

// The argument order matters: the result holds what is in the first list and not in the second, in
// the first list's order. Hashing the second list keeps the cost linear for long dictionaries.
std::vector<DictionaryKey> removed_since_mirror(const std::vector<DictionaryKey>& mirror,
                                                const std::vector<DictionaryKey>& current) {
  const auto now = key_texts(current);
  std::vector<DictionaryKey> removed;
  for (const auto& key : mirror)
    if (!now.contains(joined(key.kind, key.spoken))) removed.push_back(key);
  return removed;
}

// An owner may delete any entry, a member only those in `mine`. With mirror {a, b}, nothing left
// locally and `mine` = {a}, an owner sends a and b, a member only a.
std::vector<DictionaryKey> shared_deletions(const std::vector<DictionaryKey>& mirror,
                                            const std::vector<DictionaryKey>& current,
                                            const std::vector<DictionaryKey>& mine, bool owner) {
  const auto now = key_texts(current);
  const auto own = key_texts(mine);
  std::vector<DictionaryKey> removed;
  for (const auto& key : mirror) {
    auto joined_key = joined(key.kind, key.spoken);
    if (!now.contains(joined_key) && (owner || own.contains(joined_key))) removed.push_back(key);
  }
  return removed;
}

// Changes reach the caller's own vectors although `lists` is passed by value;
// apply_personal_answer reads its record again right afterwards. Entries are applied in the order
// of the answer, so a later one with the same key has the last word.
ApplyCounts apply_answer(Lists lists, const std::vector<WireAnswer>& entries, std::vector<DictionaryKey>* mine) {
  ApplyCounts counts;
  Presence presence(lists);
  for (const auto& entry : entries) {
    // Deletions skip the rule check, so an entry whose text breaks the rules can still be removed.
    if (!entry.deleted && !wire_entry_ok(entry)) {
      ++counts.rejected;
      continue;
    }
    if (mine) {
      // Erasing first keeps a key from being listed twice, and it also drops the key when the
      // entry is deleted or no longer marked as mine.
      std::erase_if(*mine, [&](const DictionaryKey& key) { return same_key(key, entry.kind, entry.spoken); });
      if (!entry.deleted && entry.mine) mine->push_back({entry.kind, entry.spoken});
    }
    if (entry.deleted)
      apply_deleted(lists, presence, entry, counts);
    else
      apply_kept(lists, presence, entry, counts);
  }
  return counts;
}

std::expected<SyncAnswer, hosted::HostedError> exchange(http::Client& client,
                                                        const std::string& address, const std::string& token,
                                                        const SyncRequest& request) {
  using hosted::HostedError;
  http::Request outgoing;
  outgoing.method = "POST";
  outgoing.url = address;
  outgoing.json_body = serialize(request);
  auto answer = hosted::send_with_token(client, std::move(outgoing), token);
  if (!answer) {
    dictionary_sync_log()->warn("dictionary sync: the service could not be reached (timeout: {})",
                                answer.error().timed_out);
    return std::unexpected(HostedError::unreachable);
  }
  // Reported separately, and without a log line, because exchange_with_renewal reacts to it with a
  // new token. This test and the one for 404 must come before the range check, which would turn
  // both into unreachable.
  if (answer->status == 401) return std::unexpected(HostedError::unauthorized);
  if (answer->status == 404) {
    dictionary_sync_log()->info("dictionary sync: der Dienst bietet keinen Abgleich an");
    return std::unexpected(HostedError::unsupported);
  }
  if (answer->status < 200 || answer->status > 299) {
    dictionary_sync_log()->warn("dictionary sync: the service answered {}", answer->status);
    return std::unexpected(HostedError::unreachable);
  }
  // A body flagged as too large is not parsed at all and counts as unreadable.
  auto parsed = answer->body_too_large ? std::nullopt : parse_sync_answer(answer->body);
  if (!parsed) {
    dictionary_sync_log()->warn("dictionary sync: the service answered something unreadable");
    return std::unexpected(HostedError::unreachable);
  }
  return std::move(*parsed);
}

}  // namespace parlavo::dictionary
