/*
 * Converts the dictionary records between JSON and their C++ types. The read functions turn parsed
 * JSON into records, the to_json_value functions build a JSON tree for the store, and the
 * serialize functions append reply text straight to a string. Larger records lean on smaller ones:
 * a shared dictionary hands its lists to the list readers, which call the reader for one element.
 * ReplacementSource is a tagged variant, so its readers settle the kind first and then look for
 * the one text that kind may have. A member added to a record has to be added in all three forms.
 */
#include "settings/dictionary_records.hpp"

#include <array>

#include "settings/json_read.hpp"
#include "settings/records_json.hpp"

namespace parlavo::settings {

using json_read::field;
using json_read::Field;
using nlohmann::json;
using namespace std::string_view_literals;

namespace {

// Indexed by ReplacementSource::Kind. source_kind casts a position to the enum and to_text casts
// the enum back to a position, so the order here must be that of the enumerators.
constexpr auto kSourceKinds = std::to_array({"manual"sv, "learned"sv, "imported"sv, "shared"sv});

// The match is exact, letter case included. "learned" is found at index 1 and becomes the
// enumerator with value 1; a text that is not in the table is an error that is given the table's
// names.
Result<ReplacementSource::Kind> source_kind(const json& value) {
  if (!value.is_string()) return json_read::invalid_type(value, "a string");
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kSourceKinds.size(); ++i) {
    if (kSourceKinds[i] == text) return static_cast<ReplacementSource::Kind>(i);
  }
  return json_read::unknown_variant(text, kSourceKinds);
}

// Both tagged readers ask this before they deal with a text, so text_member and array_expectation
// are reached only for Imported and Shared. Their two-way choice relies on that: a further kind
// with a text would be taken for Shared there.
bool carries_text(ReplacementSource::Kind kind) {
  return kind == ReplacementSource::Kind::Imported || kind == ReplacementSource::Kind::Shared;
}

// The member that names the variant's one text, and the expectation of its
// array form.
std::string_view text_member(ReplacementSource::Kind kind) {
  return kind == ReplacementSource::Kind::Imported ? "file" : "dictionary";
}

std::string_view array_expectation(ReplacementSource::Kind kind) {
  return kind == ReplacementSource::Kind::Imported ? "struct variant ReplacementSource::Imported with 1 element"
                                                   : "struct variant ReplacementSource::Shared with 1 element";
}

// The text is used for Imported and Shared and dropped for the other kinds, for which the readers
// pass an empty one. Manual leaves the switch by break, so the last return serves it and gives the
// function a result on every path.
ReplacementSource make_source(ReplacementSource::Kind kind, std::string text) {
  switch (kind) {
    case ReplacementSource::Kind::Imported:
      return ReplacementSource::imported(std::move(text));
    case ReplacementSource::Kind::Shared:
      return ReplacementSource::shared(std::move(text));
    case ReplacementSource::Kind::Learned:
      return ReplacementSource::learned();
    case ReplacementSource::Kind::Manual:
      break;
  }
  return ReplacementSource::manual();
}

// Members are found by name, so their order does not matter, and members the kind does not use are
// ignored: {"kind":"manual","file":"a"} gives a manual source. For an imported or shared source
// the text member must be present.
Result<ReplacementSource> read_tagged_object(const json& value) {
  const auto tag = value.find("kind");
  if (tag == value.end()) return json_read::missing_field("kind");
  const auto kind = source_kind(*tag);
  if (!kind) return std::unexpected(kind.error());
  if (!carries_text(*kind)) return make_source(*kind, {});
  const auto member = value.find(std::string(text_member(*kind)));
  if (member == value.end()) return json_read::missing_field(text_member(*kind));
  auto text = json_read::read_string(*member);
  if (!text) return std::unexpected(std::move(text.error()));
  return make_source(*kind, std::move(*text));
}

// Element 0 is the kind and the rest are its fields. ["imported","a"] has one field and gives an
// imported source, while ["manual","a"] also has one where none is allowed and fails. This is
// stricter than the object form, which ignores extra members.
Result<ReplacementSource> read_tagged_array(const json& value) {
  if (value.empty()) return json_read::missing_field("kind");
  const auto kind = source_kind(value[0]);
  if (!kind) return std::unexpected(kind.error());
  // Cannot wrap around, because an empty array has already returned above.
  const std::size_t fields = value.size() - 1;
  if (!carries_text(*kind)) {
    if (fields != 0) return json_read::invalid_length(fields, "0 elements in sequence");
    return make_source(*kind, {});
  }
  if (fields == 0) return json_read::invalid_length(0, array_expectation(*kind));
  auto text = json_read::read_string(value[1]);
  if (!text) return std::unexpected(std::move(text.error()));
  // Extra elements are checked after the text, so an array with both a bad text and too many
  // elements reports the text.
  if (fields > 1) return json_read::invalid_length(fields, json_read::kFewerElements);
  return make_source(*kind, std::move(*text));
}

}  // namespace

// The views are made from string literals, so data() is null-terminated. The index is not checked,
// so kind must be one of the enumerators.
const char* to_text(ReplacementSource::Kind kind) { return kSourceKinds[static_cast<std::size_t>(kind)].data(); }

// The JSON shape picks the reader. A bare string such as "manual" is refused, since the kind is
// expected inside an object or an array.
Result<ReplacementSource> read_replacement_source(const json& value) {
  if (value.is_object()) return read_tagged_object(value);
  if (value.is_array()) return read_tagged_array(value);
  return json_read::invalid_type(value, "internally tagged enum ReplacementSource");
}

Result<SpokenReplacement> read_spoken_replacement(const json& value) {
  using R = SpokenReplacement;
  // Each entry ties a JSON key to the member it fills and the function that reads its value. The
  // table is a compile-time constant, so calls share it instead of building it again.
  static constexpr auto kFields = std::to_array<Field<R>>({
      field<&R::spoken, json_read::read_string, R>("spoken", true),
      field<&R::written, json_read::read_string, R>("written", true),
      field<&R::learned, json_read::read_bool, R>("learned", false),
      field<&R::source, read_replacement_source, R>("source", false),
  });
  // The element count in the expectation text is written by hand and has to change together with
  // the table.
  return json_read::read_record<R>(value, kFields,
                                   {"struct SpokenReplacement", "struct SpokenReplacement with 4 elements"});
}

// The member pointers and the key names are matched by position, so the two lists must stay in the
// same order or the texts land in each other's member.
Result<TextSnippet> read_text_snippet(const json& value) {
  return json_read::read_text_pair<&TextSnippet::spoken, &TextSnippet::written>(
      value, "spoken", "written", {"struct TextSnippet", "struct TextSnippet with 2 elements"});
}

// The kind is read as plain text like the spoken form; it is not looked up in kSourceKinds.
Result<DictionaryKey> read_dictionary_key(const json& value) {
  return json_read::read_text_pair<&DictionaryKey::kind, &DictionaryKey::spoken>(
      value, "kind", "spoken", {"struct DictionaryKey", "struct DictionaryKey with 2 elements"});
}

// Gives the list reader a name with the signature a field table needs, so the same function can
// fill the replacements of a shared and of a vanished dictionary.
Result<std::vector<SpokenReplacement>> read_spoken_replacements(const json& value) {
  return json_read::read_list<SpokenReplacement>(value, read_spoken_replacement);
}

Result<std::vector<TextSnippet>> read_text_snippets(const json& value) {
  return json_read::read_list<TextSnippet>(value, read_text_snippet);
}

Result<std::vector<DictionaryKey>> read_dictionary_keys(const json& value) {
  return json_read::read_list<DictionaryKey>(value, read_dictionary_key);
}

Result<SharedDictionary> read_shared_dictionary(const json& value) {
  using R = SharedDictionary;
  // The nested lists use the same element readers as lists outside a dictionary, so a replacement
  // in here follows the rules of read_spoken_replacement, its tagged source included. mirror and
  // mine are both key lists and share one reader.
  static constexpr auto kFields = std::to_array<Field<R>>({
      field<&R::id, json_read::read_string, R>("id", true),
      field<&R::name, json_read::read_string, R>("name", true),
      field<&R::role, json_read::read_string, R>("role", true),
      field<&R::words, json_read::read_string_list, R>("words", false),
      field<&R::replacements, read_spoken_replacements, R>("replacements", false),
      field<&R::snippets, read_text_snippets, R>("snippets", false),
      field<&R::since, json_read::read_optional_string, R>("since", false),
      field<&R::mirror, read_dictionary_keys, R>("mirror", false),
      field<&R::mine, read_dictionary_keys, R>("mine", false),
  });
  return json_read::read_record<R>(value, kFields,
                                   {"struct SharedDictionary", "struct SharedDictionary with 9 elements"});
}

Result<VanishedSharedDictionary> read_vanished_shared_dictionary(const json& value) {
  using R = VanishedSharedDictionary;
  // entries is a stored number of its own; nothing here compares it with the sizes of the lists.
  static constexpr auto kFields = std::to_array<Field<R>>({
      field<&R::id, json_read::read_string, R>("id", true),
      field<&R::name, json_read::read_string, R>("name", true),
      field<&R::entries, json_read::read_u32, R>("entries", true),
      field<&R::words, json_read::read_string_list, R>("words", false),
      field<&R::replacements, read_spoken_replacements, R>("replacements", false),
      field<&R::snippets, read_text_snippets, R>("snippets", false),
  });
  return json_read::read_record<R>(
      value, kFields, {"struct VanishedSharedDictionary", "struct VanishedSharedDictionary with 6 elements"});
}

Result<std::vector<SharedDictionary>> read_shared_dictionaries(const json& value) {
  return json_read::read_list<SharedDictionary>(value, read_shared_dictionary);
}

Result<std::vector<VanishedSharedDictionary>> read_vanished_shared_dictionaries(const json& value) {
  return json_read::read_list<VanishedSharedDictionary>(value, read_vanished_shared_dictionary);
}

// ---- store form ----

json to_json_value(const ReplacementSource& source) {
  // A text member is written only for the kind that has one, so a manual source becomes
  // {"kind":"manual"}, which read_tagged_object takes without asking for a text.
  json object = json::object();
  object["kind"] = to_text(source.kind);
  if (source.kind == ReplacementSource::Kind::Imported) object["file"] = source.file;
  if (source.kind == ReplacementSource::Kind::Shared) object["dictionary"] = source.dictionary;
  return object;
}

// learned and source are written even at their default values, so a stored replacement has the
// same four members each time.
json to_json_value(const SpokenReplacement& replacement) {
  json object = json::object();
  object["spoken"] = replacement.spoken;
  object["written"] = replacement.written;
  object["learned"] = replacement.learned;
  object["source"] = to_json_value(replacement.source);
  return object;
}

json to_json_value(const TextSnippet& snippet) {
  return json::object({{"spoken", snippet.spoken}, {"written", snippet.written}});
}

json to_json_value(const DictionaryKey& key) { return json::object({{"kind", key.kind}, {"spoken", key.spoken}}); }

json to_json_value(const SharedDictionary& dictionary) {
  // nlohmann::json keeps object members sorted by key, so the order of these assignments does not
  // show in the result, unlike the order of calls in the reply form below.
  json object = json::object();
  object["id"] = dictionary.id;
  object["name"] = dictionary.name;
  object["role"] = dictionary.role;
  object["words"] = dictionary.words;
  object["replacements"] = to_json_value(dictionary.replacements);
  object["snippets"] = to_json_value(dictionary.snippets);
  // An absent value is stored as null rather than left out, so the object has nine members either
  // way.
  object["since"] = dictionary.since ? json(*dictionary.since) : json(nullptr);
  object["mirror"] = to_json_value(dictionary.mirror);
  object["mine"] = to_json_value(dictionary.mine);
  return object;
}

json to_json_value(const VanishedSharedDictionary& dictionary) {
  json object = json::object();
  object["id"] = dictionary.id;
  object["name"] = dictionary.name;
  object["entries"] = dictionary.entries;
  object["words"] = dictionary.words;
  object["replacements"] = to_json_value(dictionary.replacements);
  object["snippets"] = to_json_value(dictionary.snippets);
  return object;
}

// ---- reply form ----

namespace {

// Writes the same members as the to_json_value overload for a source, but directly as text, so a
// new kind with a text has to be handled in both. The kind comes first because members appear in
// the order of the calls.
void append_source(std::string& out, const ReplacementSource& source) {
  ObjectWriter object(out);
  append_json_string(object.member("kind"), to_text(source.kind));
  if (source.kind == ReplacementSource::Kind::Imported) append_json_string(object.member("file"), source.file);
  if (source.kind == ReplacementSource::Kind::Shared) {
    append_json_string(object.member("dictionary"), source.dictionary);
  }
  // Has to follow the last member and come before the enclosing element goes on, as both write to
  // the same string.
  object.end();
}

}  // namespace

void serialize_replacements(ObjectWriter& object, std::string_view name, const std::vector<SpokenReplacement>& list) {
  // The lambda writes one element as a complete object. The nested writer appends to the string it
  // is given, so no JSON tree is built in between.
  append_array(object.member(name), list, [](std::string& out, const SpokenReplacement& r) {
    ObjectWriter element(out);
    append_json_string(element.member("spoken"), r.spoken);
    append_json_string(element.member("written"), r.written);
    append_bool(element.member("learned"), r.learned);
    append_source(element.member("source"), r.source);
    element.end();
  });
}

void serialize_snippets(ObjectWriter& object, std::string_view name, const std::vector<TextSnippet>& list) {
  append_array(object.member(name), list, [](std::string& out, const TextSnippet& s) {
    // Keys and values alternate in the arguments, each key directly before its value.
    append_text_pair(out, "spoken", s.spoken, "written", s.written);
  });
}

void serialize_dictionary_keys(ObjectWriter& object, std::string_view name, const std::vector<DictionaryKey>& list) {
  append_array(object.member(name), list, [](std::string& out, const DictionaryKey& k) {
    append_text_pair(out, "kind", k.kind, "spoken", k.spoken);
  });
}

// Members appear in the order of these calls, which is also the order of the field table in
// read_shared_dictionary. Moving a line changes the reply text, so the two should be kept alike.
void SharedDictionary::serialize(std::string& out) const {
  ObjectWriter object(out);
  append_json_string(object.member("id"), id);
  append_json_string(object.member("name"), name);
  append_json_string(object.member("role"), role);
  // serialize_text_list takes the list first and the output second, the reverse of the append
  // functions around it.
  serialize_text_list(words, object.member("words"));
  serialize_replacements(object, "replacements", replacements);
  serialize_snippets(object, "snippets", snippets);
  append_optional_string(object.member("since"), since);
  serialize_dictionary_keys(object, "mirror", mirror);
  serialize_dictionary_keys(object, "mine", mine);
  object.end();
}

// Follows the order of the field table in read_vanished_shared_dictionary, with entries ahead of
// the lists. That number is read as 32 bits and written through the 64-bit function, which loses
// nothing.
void serialize_vanished_shared_dictionary(const VanishedSharedDictionary& dictionary, std::string& out) {
  ObjectWriter object(out);
  append_json_string(object.member("id"), dictionary.id);
  append_json_string(object.member("name"), dictionary.name);
  append_u64(object.member("entries"), dictionary.entries);
  serialize_text_list(dictionary.words, object.member("words"));
  serialize_replacements(object, "replacements", dictionary.replacements);
  serialize_snippets(object, "snippets", dictionary.snippets);
  object.end();
}

}  // namespace parlavo::settings
