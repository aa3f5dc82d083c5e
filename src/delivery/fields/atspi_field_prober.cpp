/*
 * Reads, selects and watches the focused field of another program through AT-SPI. The editable
 * field holds an accessible element and does its library work inside the actor's call, which
 * returns the result to the caller. The watched and probed fields are thin adapters that share one
 * reader over a FocusedField. Failures come back as an empty optional, null or false, so callers
 * get no AT-SPI error details.
 */
#include "delivery/fields/atspi_field_prober.hpp"

#include <atspi/atspi.h>

#include <chrono>
#include <thread>

#include "delivery/fields/atspi_actor.hpp"

namespace parlavo::delivery::fields {

namespace {

class AtspiWatchedField final : public field_watch::WatchedField {
 public:
  explicit AtspiWatchedField(std::unique_ptr<FocusedField> field) : field_(std::move(field)) {}

  std::optional<std::string> read() override { return read_field_text(*field_); }

  // Text-changed events are not taken from the bus yet: the watch polls
  // every field, as it does for elements without text events.
  bool listen_for_changes(std::shared_ptr<std::atomic<bool>>) override { return false; }
  // Nothing to undo, because listening never starts.
  void stop_listening() override {}

 private:
  std::unique_ptr<FocusedField> field_;
};

class AtspiProbedField final : public delivery::ProbedField {
 public:
  explicit AtspiProbedField(std::unique_ptr<FocusedField> field) : field_(std::move(field)) {}
  std::optional<std::string> read_text() override { return read_field_text(*field_); }

 private:
  std::unique_ptr<FocusedField> field_;
};

// The text interface's answers, each nothing on any failure.
std::optional<std::string> take(gchar* text, GError* error) {
  std::optional<std::string> out;
  if (!error && text) out = std::string(text);
  // Both values belong to the caller. g_free accepts null but g_error_free does not, hence the
  // test below.
  g_free(text);
  if (error) g_error_free(error);
  return out;
}

// Owns one reference to the element and shares the actor, which must outlive the element because
// even the release goes through it.
class AtspiEditableField final : public field_write::EditableField {
 public:
  AtspiEditableField(std::shared_ptr<AtspiActor> actor, AtspiAccessible* element)
      : actor_(std::move(actor)), element_(element) {}
  ~AtspiEditableField() override {
    // The pointer is captured by value, so the release does not reach back into the object being
    // destroyed.
    actor_->call([element = element_] { g_object_unref(element); });
  }

  std::optional<std::string> selected_text() override {
    return with_text([](AtspiText* text) -> std::optional<std::string> {
      auto selection = single_selection(text);
      // A collapsed selection is only a caret, so it counts as no selected text.
      if (!selection || selection->first == selection->second) return std::nullopt;
      GError* error = nullptr;
      auto out = take(atspi_text_get_text(text, selection->first, selection->second, &error), error);
      if (out && out->empty()) return std::nullopt;
      return out;
    });
  }

  std::optional<std::string> text_before_caret(std::size_t count) override {
    return with_text([count](AtspiText* text) -> std::optional<std::string> {
      GError* error = nullptr;
      const gint selections = atspi_text_get_n_selections(text, &error);
      if (error) {
        g_error_free(error);
        return std::nullopt;
      }
      // No selection at all is fine, and so is a single collapsed one; a real or multiple
      // selection gives nothing, as the text before the caret would then be ambiguous.
      if (selections > 0) {
        auto selection = single_selection(text);
        if (!selection || selection->first != selection->second) return std::nullopt;
      }
      const gint caret = atspi_text_get_caret_offset(text, &error);
      if (error) {
        g_error_free(error);
        return std::nullopt;
      }
      // Too little text gives nothing rather than a shorter piece: with count 5, a caret at 3
      // fails, while a caret at 12 reads offsets 7 to 12.
      if (caret < 0 || static_cast<std::size_t>(caret) < count) return std::nullopt;
      return take(atspi_text_get_text(text, caret - static_cast<gint>(count), caret, &error), error);
    });
  }

  std::optional<std::string> text() override {
    return with_text([](AtspiText* text) -> std::optional<std::string> {
      GError* error = nullptr;
      const gint count = atspi_text_get_character_count(text, &error);
      // An empty field is reported like a failed read, so callers cannot tell the two apart.
      if (error || count <= 0) {
        if (error) g_error_free(error);
        return std::nullopt;
      }
      return take(atspi_text_get_text(text, 0, count, &error), error);
    });
  }

  bool select(std::size_t start, std::size_t end) override {
    return actor_->call([&] {
      AtspiText* text = atspi_accessible_get_text_iface(element_);
      if (!text) return false;
      const auto from = static_cast<gint>(start);
      const auto to = static_cast<gint>(end);
      // A text view refuses to set a selection while it has none: one is
      // added there instead.
      GError* error = nullptr;
      bool selected = atspi_text_set_selection(text, 0, from, to, &error);
      if (error) {
        // GLib expects a null error pointer for the next call, so the first failure is cleared
        // before trying to add a selection.
        g_clear_error(&error);
        selected = false;
      }
      if (!selected) selected = atspi_text_add_selection(text, from, to, &error);
      if (error) {
        g_error_free(error);
        selected = false;
      }
      g_object_unref(text);
      return selected;
    });
  }

 private:
  // Offsets of the selection when there is exactly one; nothing for none, for several or on an
  // error.
  static std::optional<std::pair<gint, gint>> single_selection(AtspiText* text) {
    GError* error = nullptr;
    if (atspi_text_get_n_selections(text, &error) != 1 || error) {
      if (error) g_error_free(error);
      return std::nullopt;
    }
    AtspiRange* range = atspi_text_get_selection(text, 0, &error);
    std::optional<std::pair<gint, gint>> out;
    if (!error && range) out = std::pair{range->start_offset, range->end_offset};
    if (range) g_free(range);
    if (error) g_error_free(error);
    return out;
  }

  template <class F>
  std::optional<std::string> with_text(F read) {
    // The text interface is fetched for each call and released after the read, so `read` must not
    // keep the pointer.
    return actor_->call([&]() -> std::optional<std::string> {
      AtspiText* text = atspi_accessible_get_text_iface(element_);
      if (!text) return std::nullopt;
      auto out = read(text);
      g_object_unref(text);
      return out;
    });
  }

  std::shared_ptr<AtspiActor> actor_;
  AtspiAccessible* element_;
};

}  // namespace

std::unique_ptr<field_write::EditableField> AtspiFocusedEditor::focused_element() {
  AtspiAccessible* element = actor_->call([this] { return focused_accessible(*actor_); });
  if (!element) return nullptr;
  // The element's reference passes to the new field, whose destructor gives it back.
  return std::make_unique<AtspiEditableField>(actor_, element);
}

std::unique_ptr<delivery::ProbedField> AtspiFieldProbe::probe_focused_field(const std::vector<std::string>& exclusions) {
  // The qualifier is needed: inside this member, the plain name would find the member itself.
  auto field = fields::probe_focused_field(actor_, exclusions, image_path_, budget_);
  if (!field) return nullptr;
  return std::make_unique<AtspiProbedField>(std::move(field));
}

// Blocks the calling thread between tries. The deadline is tested after a try, so at least one is
// made even with a limit of zero, and the last may end past the limit.
std::unique_ptr<field_watch::WatchedField> AtspiFieldProber::probe(const std::vector<std::string>& exclusions) {
  const auto deadline = std::chrono::steady_clock::now() + retry_limit_;
  for (;;) {
    bool none_focused = false;
    if (auto field = probe_focused_field(actor_, exclusions, image_path_, budget_, &none_focused)) {
      return std::make_unique<AtspiWatchedField>(std::move(field));
    }
    // Only "nothing focused" is worth another try, since focus may still be settling; any other
    // null answer ends the search at once.
    if (!none_focused || std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(kWatchFocusRetryPause);
  }
}

}  // namespace parlavo::delivery::fields
