/*
 * Tells the two dictation bindings from the rest and looks up a binding's action, giving null for
 * an unknown id.
 */
#include "dictation/action.hpp"

namespace parlavo::dictation {

bool is_dictation_binding(std::string_view binding_id) {
  return binding_id == kTranscribe || binding_id == kTranscribeWithPostProcess;
}

std::shared_ptr<ShortcutAction> find_action(const ActionMap& map, std::string_view binding_id) {
  auto found = map.find(binding_id);
  return found == map.end() ? nullptr : found->second;
}

}  // namespace parlavo::dictation
