/*
 * Wraps the platform's accessible elements in the interfaces that the field watch, the clipboard
 * restore and field writes read through. Each entry point searches for the focused element and
 * returns a wrapper that owns it, or null when the search yields nothing. The two probes pass the
 * exclusion list to the search, while the editor asks the finder directly. Only the watch's probe
 * searches more than once.
 */
#include "delivery/fields/field_probes.hpp"

#include <chrono>
#include <limits>
#include <thread>

namespace parlavo::delivery::fields {

namespace {

class ElementWatchedField final : public field_watch::WatchedField {
 public:
  explicit ElementWatchedField(std::unique_ptr<platform::AccessibleElement> field) : field_(std::move(field)) {}

  std::optional<std::string> read() override { return read_field_text(*field_); }

  // Text-changed events are not taken from the bus yet: the watch polls
  // every field, as it does for elements without text events.
  bool listen_for_changes(std::shared_ptr<std::atomic<bool>>) override { return false; }
  // Nothing to undo, since listen_for_changes never subscribes to anything.
  void stop_listening() override {}

 private:
  std::unique_ptr<platform::AccessibleElement> field_;
};

class ElementProbedField final : public delivery::ProbedField {
 public:
  explicit ElementProbedField(std::unique_ptr<platform::AccessibleElement> field) : field_(std::move(field)) {}
  std::optional<std::string> read_text() override { return read_field_text(*field_); }
  pid_t pid() override { return field_->pid(); }

 private:
  std::unique_ptr<platform::AccessibleElement> field_;
};

class ElementEditableField final : public field_write::EditableField {
 public:
  explicit ElementEditableField(std::unique_ptr<platform::AccessibleElement> element) : element_(std::move(element)) {}

  std::optional<std::string> selected_text() override { return element_->selected_text(); }
  std::optional<std::string> text_before_caret(std::size_t count) override {
    return element_->text_before_caret(count);
  }
  // The whole text, however long: a write looks for its edit in all of it.
  std::optional<std::string> text() override { return element_->text(std::numeric_limits<int>::max()); }
  bool select(std::size_t start, std::size_t end) override { return element_->select(start, end); }

 private:
  std::unique_ptr<platform::AccessibleElement> element_;
};

}  // namespace

std::unique_ptr<field_write::EditableField> AccessibleFocusedEditor::focused_element() {
  auto element = fields_->focused_element(kEditFocusSearchBudget);
  if (!element) return nullptr;
  return std::make_unique<ElementEditableField>(std::move(element));
}

std::unique_ptr<delivery::ProbedField> AccessibleFieldProbe::probe_focused_field(
    const std::vector<std::string>& exclusions) {
  // The qualifier is needed: an unqualified name would find this member function, which hides the
  // namespace's function of the same name.
  auto field = fields::probe_focused_field(*fields_, exclusions, image_path_, budget_);
  if (!field) return nullptr;
  return std::make_unique<ElementProbedField>(std::move(field));
}

std::unique_ptr<field_watch::WatchedField> AccessibleFieldProber::probe(const std::vector<std::string>& exclusions) {
  // Fixed once for all tries but checked only after a failed search, so even a zero limit gives
  // one search, and a search begun just before the deadline still runs and can outlast it.
  const auto deadline = std::chrono::steady_clock::now() + retry_limit_;
  for (;;) {
    bool none_focused = false;
    if (auto field = probe_focused_field(*fields_, exclusions, image_path_, budget_, &none_focused)) {
      return std::make_unique<ElementWatchedField>(std::move(field));
    }
    // Only a search that found nothing focused is worth repeating; any other null is a final
    // refusal.
    if (!none_focused || std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(kWatchFocusRetryPause);
  }
}

}  // namespace parlavo::delivery::fields
