/*
 * Puts one binding on the framework's shortcut service or takes it off, and reports each failure
 * both in the log and to the caller as a status. Registering passes through validation, parsing
 * and a check for an existing holder before the service is asked, so each refusal has its own
 * text. The service is given the key string itself; the parsed result serves only as a test.
 */
#include "shortcuts/framework_backend.hpp"

#include <fmt/format.h>

#include "framework/desktop/shortcut.hpp"
#include "runtime/log.hpp"
#include "shortcuts/validation.hpp"

namespace parlavo::shortcuts {

namespace {

const std::shared_ptr<spdlog::logger>& global_shortcut_log() {
  static const auto instance = log::get("parlavo_app_lib::shortcut::global_shortcut");
  return instance;
}

}  // namespace

Status register_global_shortcut(fw::GlobalShortcuts& service, const settings::ShortcutBinding& binding,
                                const ShortcutEventHandler& handler, bool transient) {
  const auto& key = binding.current_binding;
  // Validation's error goes back unchanged, while later failures are wrapped in a text that names
  // the key.
  if (auto valid = validate_global_shortcut(key); !valid) {
    global_shortcut_log()->warn("register: invalid shortcut '{}': {}", key, valid.error().message);
    return valid;
  }
  auto parsed = fw::parse_shortcut(key);
  if (!parsed) {
    auto text = fmt::format("Failed to parse shortcut '{}': {}", key, parsed.error().message);
    global_shortcut_log()->error("register: {}", text);
    return fail(std::move(text));
  }
  if (service.is_registered(key)) {
    auto text = fmt::format("Shortcut '{}' is already in use", key);
    global_shortcut_log()->warn("register: {}", text);
    return fail(std::move(text));
  }
  // The id and handler are copied into the callback, because events arrive after this call has
  // returned and its references may be gone.
  auto on_event = [handler, id = binding.id](std::string_view shortcut, fw::ShortcutState state) {
    handler(id, shortcut, state == fw::ShortcutState::Pressed);
  };
  auto done = transient ? service.register_transient(key, std::move(on_event))
                        : service.register_shortcut(key, std::move(on_event));
  if (!done) {
    auto text = fmt::format("Couldn't register shortcut '{}': {}", key, done.error().message);
    global_shortcut_log()->error("register: {}", text);
    return fail(std::move(text));
  }
  return {};
}

Status unregister_global_shortcut(fw::GlobalShortcuts& service, const settings::ShortcutBinding& binding) {
  const auto& key = binding.current_binding;
  if (auto parsed = fw::parse_shortcut(key); !parsed) {
    auto text = fmt::format("Failed to parse shortcut '{}' for unregistration: {}", key, parsed.error().message);
    global_shortcut_log()->error("unregister: {}", text);
    return fail(std::move(text));
  }
  // The service forgets an unknown shortcut quietly; a caller that expected
  // it to be held learns that it was not.
  Status done = service.is_registered(key) ? service.unregister(key) : fail("not registered");
  // For a key that is not held, such as ctrl+space, the text ends in "'ctrl+space': not
  // registered".
  if (!done) {
    auto text = fmt::format("Failed to unregister shortcut '{}': {}", key, done.error().message);
    global_shortcut_log()->error("unregister: {}", text);
    return fail(std::move(text));
  }
  return {};
}

}  // namespace parlavo::shortcuts
