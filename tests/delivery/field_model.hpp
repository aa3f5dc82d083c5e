/*
 * A test sets up a FieldModel and points ModelFocus at it. Each call to focused_element() then
 * hands out a new ModelElement on that same model, so a selection made through the element decides
 * where the model's next insert lands. Focus and elements only refer to the model, which must
 * outlive them.
 */
#pragma once
// An in-memory text field for the field writes: text, caret and selection,
// and the focus that hands it out.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "delivery/fields/field_write.hpp"

namespace parlavo::delivery::testing {

using field_write::EditableField;
using field_write::FocusedEditor;

// A text field: text, caret and selection in bytes (the tests use ASCII).
struct FieldModel {
  std::string text;
  std::size_t caret = 0;
  std::optional<std::pair<std::size_t, std::size_t>> selection;
  bool two_selections = false;
  bool refuses_selection = false;

  void backspace() {
    if (caret == 0) return;
    text.erase(caret - 1, 1);
    --caret;
  }
  // With "say hello" and the selection {4, 9}, inserting "HI" gives "say HI" and the caret 6. The
  // selection is used up, so a further insert goes in at the caret.
  void insert(const std::string& s) {
    if (selection) {
      text.replace(selection->first, selection->second - selection->first, s);
      caret = selection->first + s.size();
      selection.reset();
    } else {
      text.insert(caret, s);
      caret += s.size();
    }
  }
};

class ModelElement final : public EditableField {
 public:
  explicit ModelElement(FieldModel& model) : model_(model) {}
  std::optional<std::string> selected_text() override {
    if (!model_.selection || model_.two_selections) return std::nullopt;
    auto [a, b] = *model_.selection;
    if (a == b) return std::nullopt;
    return model_.text.substr(a, b - a);
  }
  std::optional<std::string> text_before_caret(std::size_t count) override {
    // The check against the caret also keeps the unsigned subtraction below from wrapping round.
    if (model_.selection || count > model_.caret) return std::nullopt;
    return model_.text.substr(model_.caret - count, count);
  }
  std::optional<std::string> text() override {
    // An empty field answers nothing rather than an empty string.
    if (model_.text.empty()) return std::nullopt;
    return model_.text;
  }
  bool select(std::size_t start, std::size_t end) override {
    if (model_.refuses_selection) return false;
    model_.selection = std::pair{start, end};
    model_.caret = end;
    return true;
  }

 private:
  FieldModel& model_;
};

class ModelFocus final : public FocusedEditor {
 public:
  std::unique_ptr<EditableField> focused_element() override {
    if (!model) return nullptr;
    return std::make_unique<ModelElement>(*model);
  }
  FieldModel* model = nullptr;
};

}  // namespace parlavo::delivery::testing
