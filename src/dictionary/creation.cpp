/*
 * Posts a trimmed name to the service, checks the answer field by field and, once it is readable,
 * adds the result to the shared dictionaries in the settings record. The service is asked first,
 * so a failed call or an unreadable answer returns a label before the settings are touched. The
 * caller gets the parsed dictionary itself, not the stored entry.
 */
#include "dictionary/creation.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>

#include "dictionary/log_targets.hpp"
#include "dictionary/settings_edit.hpp"
#include "dictionary/shared_calls.hpp"
#include "runtime/log.hpp"
#include "text/unicode.hpp"

namespace parlavo::dictionary::shared_dictionary {

namespace {

// {id, name, role}: id an integer in the signed 64-bit range, name and role
// texts.
std::optional<settings::SharedDictionary> read_wire_dictionary(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto id = answer.find("id");
  auto name = answer.find("name");
  auto role = answer.find("role");
  if (id == answer.end() || name == answer.end() || role == answer.end()) return std::nullopt;
  if (!name->is_string() || !role->is_string()) return std::nullopt;
  settings::SharedDictionary out;
  // Tested first because nlohmann::json also answers is_number_integer() for unsigned values. A
  // parsed 42 comes through here and -5 through the next branch, while 1.5 is refused; anything
  // above the signed maximum is refused instead of wrapping to a negative id.
  if (id->is_number_unsigned()) {
    auto n = id->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    out.id = std::to_string(n);
  } else if (id->is_number_integer()) {
    out.id = std::to_string(id->get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  out.name = name->get<std::string>();
  out.role = role->get<std::string>();
  return out;
}

}  // namespace

std::expected<settings::SharedDictionary, std::string> create(DictionaryState& state, std::string_view name) {
  nlohmann::json body{{"name", std::string(text::trim(name))}};
  auto answer = call_path(state.account, "POST", "/v1/dictionaries", body);
  if (!answer) return std::unexpected(label(answer.error()));
  auto created = read_wire_dictionary(*answer);
  if (!created) {
    shared_dictionary_log()->warn("shared dictionary: der Dienst antwortete etwas Unlesbares");
    return std::unexpected(std::string("unreachable"));
  }
  edit_settings(*state.settings, [&](settings::AppSettings& record) {
    auto& shared = record.shared_dictionaries;
    // Keeps one entry per id: if this id is already listed, the stored entry stays as it is and
    // the call still succeeds.
    if (std::any_of(shared.begin(), shared.end(), [&](const auto& d) { return d.id == created->id; })) return false;
    shared.push_back(*created);
    return true;
  });
  shared_dictionary_log()->info("shared dictionary: ein geteiltes Wörterbuch wurde angelegt");
  return *created;
}

}  // namespace parlavo::dictionary::shared_dictionary
