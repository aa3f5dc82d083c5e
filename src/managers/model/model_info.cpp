/*
 * Turns a catalogue entry into two forms: an ordered JSON object and one line of text for logs.
 * Both list the fields by hand in the same order, so a field added to the record stays out of
 * either form until it is written there too. The scores go through json_number_of on the JSON
 * path, while the log line prints their shortest decimal text directly. No state is kept between
 * calls.
 */
#include "managers/model/model_info.hpp"

#include <charconv>

#include "runtime/json.hpp"

namespace parlavo::model {

using nlohmann::ordered_json;

// Goes through text: the float 0.88 is written as "0.88", and reading that back gives the double
// nearest to 0.88. A plain cast would keep the float's rounding error and show it in the JSON.
double json_number_of(float value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  // The plain cast is only the start value, kept if the text could not be read back.
  double widened = value;
  std::from_chars(text, written.ptr, widened);
  return widened;
}

ordered_json to_json(const ModelInfo& info) {
  ordered_json url;
  url["url"] = info.source.url;
  // Both arms are made ordered_json so that they share one type. Without a checksum the key stays,
  // with null as its value.
  url["sha256"] = info.source.sha256 ? ordered_json(*info.source.sha256) : ordered_json(nullptr);
  ordered_json source;
  // The kind of source is the key of an outer object: {"Url": {"url": ..., "sha256": ...}}.
  source["Url"] = std::move(url);

  ordered_json out;
  out["id"] = info.id;
  out["name"] = info.name;
  out["description"] = info.description;
  out["filename"] = info.filename;
  out["source"] = std::move(source);
  out["size_mb"] = info.size_mb;
  out["is_downloaded"] = info.is_downloaded;
  out["is_downloading"] = info.is_downloading;
  out["partial_size"] = info.partial_size;
  // Fixed text, not taken from info.engine_type; a second engine type would need a choice here and
  // in debug_string.
  out["engine_type"] = "TranscribeCpp";
  out["accuracy_score"] = json_number_of(info.accuracy_score);
  out["speed_score"] = json_number_of(info.speed_score);
  out["supports_translation"] = info.supports_translation;
  out["is_recommended"] = info.is_recommended;
  out["supported_languages"] = info.supported_languages;
  out["supports_language_selection"] = info.supports_language_selection;
  out["supports_streaming"] = info.supports_streaming;
  out["supports_language_detection"] = info.supports_language_detection;
  return out;
}

ordered_json to_json(const std::vector<ModelInfo>& infos) {
  ordered_json list = ordered_json::array();
  for (const auto& info : infos) list.push_back(to_json(info));
  return list;
}

std::string debug_string(const ModelInfo& info) {
  // Dumping the text as a JSON string adds the quotes and escapes quotes, backslashes and line
  // breaks, so the entry stays on one line.
  const auto quoted = [](const std::string& text) { return ordered_json(text).dump(); };
  const auto flag = [](bool value) { return value ? "true" : "false"; };
  std::string languages;
  for (const auto& code : info.supported_languages) {
    if (!languages.empty()) languages += ", ";
    languages += quoted(code);
  }
  const std::string sha = info.source.sha256 ? "Some(" + quoted(*info.source.sha256) + ")" : "None";
  // to_chars writes no terminator, so one byte is held back for the '\0' that lets both arrays be
  // appended as C strings.
  char accuracy[32];
  char speed[32];
  *std::to_chars(accuracy, accuracy + sizeof accuracy - 1, info.accuracy_score).ptr = '\0';
  *std::to_chars(speed, speed + sizeof speed - 1, info.speed_score).ptr = '\0';

  std::string out = "ModelInfo { id: " + quoted(info.id) + ", name: " + quoted(info.name) +
                    ", description: " + quoted(info.description) + ", filename: " + quoted(info.filename) +
                    ", source: Url { url: " + quoted(info.source.url) + ", sha256: " + sha + " }";
  out += ", size_mb: " + std::to_string(info.size_mb);
  out += std::string(", is_downloaded: ") + flag(info.is_downloaded);
  out += std::string(", is_downloading: ") + flag(info.is_downloading);
  out += ", partial_size: " + std::to_string(info.partial_size);
  out += ", engine_type: TranscribeCpp";
  out += std::string(", accuracy_score: ") + accuracy + ", speed_score: " + speed;
  out += std::string(", supports_translation: ") + flag(info.supports_translation);
  out += std::string(", is_recommended: ") + flag(info.is_recommended);
  out += ", supported_languages: [" + languages + "]";
  out += std::string(", supports_language_selection: ") + flag(info.supports_language_selection);
  out += std::string(", supports_streaming: ") + flag(info.supports_streaming);
  out += std::string(", supports_language_detection: ") + flag(info.supports_language_detection) + " }";
  return out;
}

}  // namespace parlavo::model
