#pragma once
// The records of a dictionary sync exchange and of the shared-dictionary
// list, the one exchange call, the rule check of answered entries, the
// deletions a round sends, and how an answer is applied to the lists.
// Everything but `exchange` is pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosted/hosted_error.hpp"
#include "http/client.hpp"
#include "runtime/json.hpp"
#include "settings/dictionary_records.hpp"

namespace parlavo::dictionary {

using settings::DictionaryKey;
using settings::SpokenReplacement;
using settings::TextSnippet;

inline constexpr std::string_view kWord = "word";
inline constexpr std::string_view kReplacement = "replacement";
inline constexpr std::string_view kSnippet = "snippet";

struct WireEntry {
  std::string kind;
  std::string spoken;
  std::optional<std::string> written;
  std::string source;
};

struct SyncRequest {
  std::optional<std::string> since;
  std::vector<WireEntry> entries;
  std::vector<DictionaryKey> removed;
};

struct WireAnswer {
  std::string kind;
  std::string spoken;
  std::optional<std::string> written;
  std::optional<std::string> source;
  bool mine = false;
  bool deleted = false;
};

struct SyncAnswer {
  std::string now;
  std::vector<WireAnswer> entries;
};

struct WireDictionary {
  std::int64_t id = 0;
  std::string name;
  std::string role;
};

// The three lists of one dictionary, personal or shared, borrowed.
struct Lists {
  std::vector<std::string>& words;
  std::vector<SpokenReplacement>& replacements;
  std::vector<TextSnippet>& snippets;
};

// Every entry of the lists as sent: words, replacements, snippets.
std::vector<WireEntry> request_entries(const std::vector<std::string>& words,
                                    const std::vector<SpokenReplacement>& replacements,
                                    const std::vector<TextSnippet>& snippets);

// Compact JSON, keys in wire order; `written` always present.
std::string serialize(const SyncRequest& request);

// The whole body as one answer; nothing when it is not JSON, lacks `now`,
// or any member (of any entry) has the wrong type.
std::optional<SyncAnswer> parse_sync_answer(std::string_view body);

// A shared dictionary record; nothing when a key is missing or of the wrong
// type (an id that is a fraction, a string or outside signed 64 bits).
std::optional<WireDictionary> read_wire_dictionary(const nlohmann::json& value);
// {"dictionaries":[…]}, also as the single element of an array.
std::optional<std::vector<WireDictionary>> read_wire_list(const nlohmann::json& value);

// Whether a not-deleted answered entry may be applied: its fields pass the
// field rule, a snippet's text the snippet-text rule; other kinds pass.
bool wire_entry_ok(const WireAnswer& entry);

// Mirror keys with no key of the same kind and spoken form in `current`, in
// mirror order.
std::vector<DictionaryKey> removed_since_mirror(const std::vector<DictionaryKey>& mirror,
                                                const std::vector<DictionaryKey>& current);
// As above; a member sends only keys listed in `mine`, the owner all.
std::vector<DictionaryKey> shared_deletions(const std::vector<DictionaryKey>& mirror,
                                            const std::vector<DictionaryKey>& current,
                                            const std::vector<DictionaryKey>& mine, bool owner);

struct ApplyCounts {
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::uint32_t rejected = 0;
};

// Applies the answered entries in order to `lists`; with `mine`, also keeps
// the shared dictionary's list of this account's own keys in step.
ApplyCounts apply_answer(Lists lists, const std::vector<WireAnswer>& entries,
                         std::vector<DictionaryKey>* mine = nullptr);

// POSTs the request to `address` with the bearer token and reads the answer:
// unauthorized on 401, unsupported on 404, unreachable for every other
// failure. Never retries; renewing a refused token is the caller's.
std::expected<SyncAnswer, hosted::HostedError> exchange(http::Client& client,
                                                        const std::string& address, const std::string& token,
                                                        const SyncRequest& request);

}  // namespace parlavo::dictionary
