/*
 * Writes a notice as the JSON text that the worker sends to the page with its show event. The set
 * of top-level keys is the same for every card: a missing undo or action appears as null, so the
 * page need not test whether a key exists.
 */
#include "notices/notice_json.hpp"

#include <charconv>
#include <cmath>

namespace parlavo::notices {

namespace {

using Json = nlohmann::ordered_json;

// The float's shortest exact spelling as a JSON number; null when it is not
// finite.
Json percent_json(float percent) {
  if (!std::isfinite(percent)) return nullptr;
  char buffer[32];
  // Widening 0.1f directly would give 0.10000000149011612; going through its shortest text gives
  // the double 0.1, which prints as 0.1.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, percent);
  double value = 0;
  std::from_chars(buffer, written.ptr, value);
  return value;
}

// "kind" tells the reader which other keys follow. The last branch assumes the third alternative;
// std::get would throw for a further one.
Json undo_json(const NoticeUndo& undo) {
  Json out;
  if (const auto* r = std::get_if<ReplacementUndo>(&undo)) {
    out["kind"] = "replacement";
    out["spoken"] = r->spoken;
    out["written"] = r->written;
  } else if (const auto* w = std::get_if<WordUndo>(&undo)) {
    out["kind"] = "word";
    out["word"] = w->word;
  } else {
    const auto& level = std::get<InputLevelUndo>(undo);
    out["kind"] = "input_level";
    out["device"] = level.device;
    out["percent"] = percent_json(level.percent);
  }
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const Notice& notice) {
  out = Json::object();
  out["id"] = notice.id;
  out["level"] = notice.level == NoticeLevel::Warning ? "warning" : "info";
  out["title_key"] = notice.title_key;
  out["body_key"] = notice.body_key;
  // Starts as an object so that a card without values gives {} and not null.
  auto values = Json::object();
  for (const auto& [name, text] : notice.values) values[name] = text;
  out["values"] = std::move(values);
  out["undo"] = notice.undo ? undo_json(*notice.undo) : Json(nullptr);
  if (notice.action) {
    Json action;
    action["id"] = std::string(action_name(notice.action->id));
    action["label_key"] = notice.action->label_key;
    out["action"] = std::move(action);
  } else {
    out["action"] = nullptr;
  }
}

std::string notice_json(const Notice& notice) {
  Json out;
  to_json(out, notice);
  // Compact, on one line. dump() throws if a string is not valid UTF-8.
  return out.dump();
}

}  // namespace parlavo::notices
