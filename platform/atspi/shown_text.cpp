/*
 * Flattens an accessible element and the objects embedded in it into one string, depth first.
 * shown_text makes one ShownText for a read; append splits an element's text at its replacement
 * characters and append_linked calls append again for the object behind each. All levels share the
 * output, the two budgets and the pending line break, so pieces must be added in reading order. A
 * failure at any level ends the whole read, and the text gathered so far is dropped.
 */
#include "platform/atspi/shown_text.hpp"

#include <atspi/atspi.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "platform/atspi/calls.hpp"
#include "text/unicode.hpp"

namespace parlavo::platform::atspi {

namespace {

constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";  // U+FFFC in UTF-8

// Roles set off from the text around them by line breaks, as they are shown.
bool is_block(AtspiRole role) {
  static constexpr std::array kBlocks = {
      ATSPI_ROLE_PARAGRAPH, ATSPI_ROLE_HEADING,      ATSPI_ROLE_SECTION,       ATSPI_ROLE_LIST,
      ATSPI_ROLE_LIST_ITEM, ATSPI_ROLE_BLOCK_QUOTE,  ATSPI_ROLE_TABLE,         ATSPI_ROLE_TABLE_ROW,
      ATSPI_ROLE_FORM,      ATSPI_ROLE_ARTICLE,      ATSPI_ROLE_PANEL,         ATSPI_ROLE_CAPTION,
      ATSPI_ROLE_HEADER,    ATSPI_ROLE_FOOTER,       ATSPI_ROLE_DOCUMENT_WEB,  ATSPI_ROLE_DOCUMENT_TEXT,
      ATSPI_ROLE_DOCUMENT_FRAME,
  };
  return std::ranges::find(kBlocks, role) != kBlocks.end();
}

class ShownText {
 public:
  // A negative limit counts as 0: own_text then gives an empty string and shown_text ends with
  // nothing.
  explicit ShownText(int max_chars) : chars_left_(std::max(max_chars, 0)) {}

  // Appends what `element` shows; false when it cannot be told.
  bool append(AtspiAccessible* element) {
    std::unique_ptr<AtspiText, Unref> text(atspi_accessible_get_text_iface(element));
    if (!text) return true;  // an object without text (an image) shows none
    auto own = own_text(text.get());
    if (!own) return false;
    const auto embedded = static_cast<int>(count_embedded(*own));
    if (embedded == 0) {
      add(*own);
      return true;
    }
    std::unique_ptr<AtspiHypertext, Unref> hypertext(atspi_accessible_get_hypertext_iface(element));
    // Stays 0 for an element without hypertext, which then takes the same path below as one with
    // too few links.
    gint links = 0;
    if (hypertext) {
      GError* error = nullptr;
      links = atspi_hypertext_get_n_links(hypertext.get(), &error);
      if (error) {
        drop(error);
        return false;
      }
    }
    // Without links to stand for, the characters are the text's own.
    if (links < embedded) {
      add(*own);
      return true;
    }
    // Charged before going down, and never given back: 60 objects here and 41 inside one of them
    // leave 100 - 60 - 41 = -1, and the read fails. This also bounds the recursion, as each deeper
    // level costs at least one object.
    objects_left_ -= embedded;
    if (objects_left_ < 0) return false;
    std::string_view rest = *own;
    // `rest` still holds one replacement character for each remaining turn, so the find cannot
    // miss. For "a", U+FFFC, "b" the loop adds "a" and the object's text, and the line after it
    // adds "b".
    for (gint link = 0; link < embedded; ++link) {
      const auto at = rest.find(kObjectReplacement);
      add(rest.substr(0, at));
      rest.remove_prefix(at + kObjectReplacement.size());
      if (!append_linked(hypertext.get(), link)) return false;
    }
    add(rest);
    return true;
  }

  std::string take() { return std::move(out_); }

 private:
  // An empty string means there is nothing to show and the read goes on; nullopt means the bus
  // call failed and ends it. Once the character budget is spent, elements read as empty, so no
  // further objects are opened below them.
  std::optional<std::string> own_text(AtspiText* text) {
    GError* error = nullptr;
    const gint count = atspi_text_get_character_count(text, &error);
    if (error) {
      drop(error);
      return std::nullopt;
    }
    if (count <= 0 || chars_left_ == 0) return std::string();
    gchar* read = atspi_text_get_text(text, 0, std::min(count, chars_left_), &error);
    std::optional<std::string> out;
    if (!error && read) out = std::string(read);
    g_free(read);
    drop(error);
    return out;
  }

  static std::size_t count_embedded(std::string_view text) {
    std::size_t count = 0;
    for (auto at = text.find(kObjectReplacement); at != std::string_view::npos;
         at = text.find(kObjectReplacement, at + kObjectReplacement.size())) {
      ++count;
    }
    return count;
  }

  bool append_linked(AtspiHypertext* hypertext, gint index) {
    GError* error = nullptr;
    std::unique_ptr<AtspiHyperlink, Unref> link(atspi_hypertext_get_link(hypertext, index, &error));
    if (error || !link) {
      drop(error);
      return false;
    }
    AccessibleRef object(atspi_hyperlink_get_object(link.get(), 0, &error));
    if (error || !object) {
      drop(error);
      return false;
    }
    const bool block = is_block(role_of(object.get()));
    // Asked for on both sides but only noted, so neighbouring blocks share one break: paragraphs
    // "one" and "two" give "one\ntwo", with no break at the start or end.
    if (block) line_break();
    if (!append(object.get())) return false;
    if (block) line_break();
    return true;
  }

  void add(std::string_view text) {
    if (text.empty() || chars_left_ == 0) return;
    // A due break implies that `out_` is not empty, which back() needs.
    if (break_due_ && out_.back() != '\n' && text.front() != '\n') out_ += '\n';
    break_due_ = false;
    out_ += text;
    chars_left_ = std::max(0, chars_left_ - static_cast<int>(text::char_count(text)));
  }

  // Before the next text, unless the text already breaks there.
  void line_break() { break_due_ = !out_.empty(); }

  std::string out_;
  int chars_left_;
  int objects_left_ = kMaxEmbeddedObjects;
  bool break_due_ = false;
};

}  // namespace

std::optional<std::string> shown_text(AtspiAccessible* element, int max_chars) {
  ShownText shown(max_chars);
  if (!shown.append(element)) return std::nullopt;
  auto out = shown.take();
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace parlavo::platform::atspi
