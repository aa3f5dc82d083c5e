#pragma once
// The commands around a shared dictionary's membership: six that ask the
// service (leave, remove a member, withdraw an invitation, invite, the
// member list, dissolve) and two that only settle the message about a
// dictionary that vanished. Failures are lower-case labels.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "dictionary/dictionary_state.hpp"
#include "runtime/json.hpp"

namespace parlavo::dictionary::shared_dictionary {

using Label = std::string;

// Non-empty and ASCII digits only.
bool valid_id(std::string_view id);

std::expected<void, Label> leave(DictionaryState& state, const std::string& id);
std::expected<void, Label> remove_member(DictionaryState& state, const std::string& id, const std::string& member);
std::expected<void, Label> withdraw_invitation(DictionaryState& state, const std::string& id,
                                               const std::string& invitation);
std::expected<void, Label> invite(DictionaryState& state, const std::string& id, std::string_view email);
// SharedRoster: {"members":[{"id","email","role","you"}],"invitations":[{"id","email"}]|null}
std::expected<nlohmann::ordered_json, Label> members(DictionaryState& state, const std::string& id);
// Dissolved: {"outcome":"done"} or {"outcome":"members_attached","members":n}
std::expected<nlohmann::ordered_json, Label> dissolve(DictionaryState& state, const std::string& id,
                                                      std::optional<std::uint32_t> members);

void dismiss_vanished(DictionaryState& state, const std::string& id);

struct Adopted {
  std::uint32_t adopted = 0;
  std::uint32_t skipped = 0;
  bool operator==(const Adopted&) const = default;
};
nlohmann::ordered_json to_json(const Adopted& adopted);
Adopted adopt(DictionaryState& state, const std::string& id);

}  // namespace parlavo::dictionary::shared_dictionary
