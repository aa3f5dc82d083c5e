#pragma once
// The TypeScript text of the front end's bindings: the catalogue's types,
// the event names and payloads, `createCommands(invoke)` with one method per
// command in catalogue order, and the typed-event helpers. Self-contained:
// the file imports nothing.

#include <string>

namespace parlavo::ipc {

std::string write_bindings();

}  // namespace parlavo::ipc
