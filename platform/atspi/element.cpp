/*
 * Reads the text of one accessible element, and sets its selection, by running each library call
 * on the actor's thread while the caller waits for the result. Most reads pass through with_text,
 * which holds the element's text interface just for the length of one read, and end in take, which
 * turns the library's string into an optional. select fetches the interface itself, since it
 * answers with a plain bool.
 */
#include "platform/atspi/element.hpp"

#include <atspi/atspi.h>

#include <algorithm>
#include <utility>

#include "platform/atspi/actor.hpp"
#include "platform/atspi/calls.hpp"
#include "platform/atspi/focus_tracker.hpp"
#include "platform/atspi/shown_text.hpp"

namespace parlavo::platform::atspi {

namespace {

// The text interface's answers, each nothing on any failure.
std::optional<std::string> take(gchar* text, GError* error) {
  // Both arguments are owned here and freed on every path. An empty string still counts as an
  // answer, so selected_text has to test for it.
  std::optional<std::string> out;
  if (!error && text) out = std::string(text);
  g_free(text);
  if (error) g_error_free(error);
  return out;
}

std::optional<std::pair<gint, gint>> single_selection(AtspiText* text) {
  GError* error = nullptr;
  // No selection and several selections both end here, so index 0 below is the only one there is.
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

// `read` of the element's text interface, on the actor thread; nothing when
// it has none.
template <class F>
std::optional<std::string> with_text(AtspiActor& actor, AtspiAccessible* element, F read) {
  return actor.call([&]() -> std::optional<std::string> {
    AtspiText* text = atspi_accessible_get_text_iface(element);
    if (!text) return std::nullopt;
    // The interface is a reference of its own, dropped right after `read`, which therefore must
    // not keep the pointer.
    auto out = read(text);
    g_object_unref(text);
    return out;
  });
}

}  // namespace

AtspiElement::AtspiElement(std::shared_ptr<AtspiActor> actor, AtspiAccessible* element, std::optional<pid_t> pid)
    : actor_(std::move(actor)), element_(element), pid_(pid) {}

AtspiElement::~AtspiElement() {
  // actor_ is destroyed only after this body, so the actor is still there to run the release.
  if (element_) actor_->call([element = element_] { g_object_unref(element); });
}

pid_t AtspiElement::pid() {
  // Zero is stored like any other answer: a lookup that failed, or a search that passed 0, is not
  // tried again.
  if (!pid_) pid_ = actor_->call([this] { return actor_->focus().pid_of(element_).value_or(0); });
  return *pid_;
}

std::optional<std::string> AtspiElement::text(int max_chars) {
  return with_text(*actor_, element_, [max_chars](AtspiText* text) -> std::optional<std::string> {
    GError* error = nullptr;
    const gint count = atspi_text_get_character_count(text, &error);
    // An element with empty text gives nothing, not an empty string.
    if (error || count <= 0) {
      drop(error);
      return std::nullopt;
    }
    return take(atspi_text_get_text(text, 0, std::min(count, max_chars), &error), error);
  });
}

std::optional<std::string> AtspiElement::shown_text(int max_chars) {
  return actor_->call([&] { return atspi::shown_text(element_, max_chars); });
}

std::optional<std::string> AtspiElement::selected_text() {
  return with_text(*actor_, element_, [](AtspiText* text) -> std::optional<std::string> {
    auto selection = single_selection(text);
    if (!selection || selection->first == selection->second) return std::nullopt;
    GError* error = nullptr;
    auto out = take(atspi_text_get_text(text, selection->first, selection->second, &error), error);
    if (out && out->empty()) return std::nullopt;
    return out;
  });
}

std::optional<std::string> AtspiElement::text_before_caret(std::size_t count) {
  return with_text(*actor_, element_, [count](AtspiText* text) -> std::optional<std::string> {
    GError* error = nullptr;
    const gint selections = atspi_text_get_n_selections(text, &error);
    if (error) {
      g_error_free(error);
      return std::nullopt;
    }
    // A lone selection passes only when it is collapsed, such as 7 to 7; 3 to 7 gives nothing.
    if (selections > 0) {
      auto selection = single_selection(text);
      if (!selection || selection->first != selection->second) return std::nullopt;
    }
    const gint caret = atspi_text_get_caret_offset(text, &error);
    if (error) {
      g_error_free(error);
      return std::nullopt;
    }
    // All or nothing: caret 12 with count 5 reads 7 to 12, while caret 3 gives nothing. The sign
    // is tested first because -1 would become a huge size_t.
    if (caret < 0 || static_cast<std::size_t>(caret) < count) return std::nullopt;
    return take(atspi_text_get_text(text, caret - static_cast<gint>(count), caret, &error), error);
  });
}

bool AtspiElement::select(std::size_t start, std::size_t end) {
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
      // The error must be null again before the next call can use it.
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

}  // namespace parlavo::platform::atspi
