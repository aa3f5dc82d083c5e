#pragma once
// What an element shows as text. A web editor's field holds its paragraphs
// as objects of their own: its text is one object replacement character
// (U+FFFC) per paragraph, and a dictation pasted into one never shows in
// it. Each such character stands for a link of the element's hypertext;
// the text read here puts the linked object's own shown text in its place.
// For the actor thread only.

#include <optional>
#include <string>

typedef struct _AtspiAccessible AtspiAccessible;

namespace parlavo::platform::atspi {

// Objects a text may embed, counted through every level: beyond them the
// element is a whole page rather than a field (reading them all would cost
// bus calls by the thousand at every read), and it reads as nothing.
inline constexpr int kMaxEmbeddedObjects = 100;

// The element's first `max_chars` characters with every embedded object's
// shown text in its place, a block (a paragraph, a list item) on a line of
// its own; nothing when the element offers no text, holds none, a read
// fails on the way, or it embeds more than kMaxEmbeddedObjects objects.
std::optional<std::string> shown_text(AtspiAccessible* element, int max_chars);

}  // namespace parlavo::platform::atspi
