/*
 * Asks sway over its IPC which binding mode is active and compares the name with kDictationMode; a
 * reply object without a name counts as not held.
 */
#include "platform/sway/sway_bindings.hpp"

#include "platform/sway/sway_ipc.hpp"

namespace parlavo::platform::sway {

Result<bool> dictation_key_held(const std::string& socket) {
  auto ipc = SwayIpc::connect(socket);
  if (!ipc) return std::unexpected(ipc.error());
  auto state = (*ipc)->request(IpcType::GetBindingState);
  if (!state) return std::unexpected(state.error());
  return state->value("name", std::string()) == kDictationMode;
}

}  // namespace parlavo::platform::sway
