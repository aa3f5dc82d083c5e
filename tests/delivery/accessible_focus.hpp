#pragma once
// A new application's window takes the keyboard focus before the
// accessibility bus knows the application and its focused element: the bus
// learns of both in its own time, late on a loaded machine. A test that reads
// or watches the focused field through the bus first waits for this.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "delivery/fields/field_probes.hpp"
#include "delivery/fields/focused_field.hpp"
#include "tests/support/accessible_bus.hpp"
#include "text/unicode.hpp"

namespace parlavo::test {

// True once the bus shows a focused field holding `text` as the field's
// readers see it (an empty text: a focused field with none); false when it
// has not within `limit`.
inline bool accessible_focus_shows(const std::shared_ptr<platform::AccessibleFields>& bus,
                                   const std::string& text,
                                   std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto field = bus->focused_element(delivery::fields::kEditFocusSearchBudget);
        field && delivery::fields::read_field_text(*field).value_or(std::string{}) == text) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// True once the focused field's caret stands right after `text`: a key that
// moves the caret reaches the field in its own time. False when it has not
// within `limit`.
inline bool accessible_caret_after(const std::shared_ptr<platform::AccessibleFields>& bus,
                                   const std::string& text,
                                   std::chrono::seconds limit = std::chrono::seconds(10)) {
  delivery::fields::AccessibleFocusedEditor editor(bus);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto field = editor.focused_element();
    if (field && field->text_before_caret(text::char_count(text)) == std::optional<std::string>(text)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace parlavo::test
