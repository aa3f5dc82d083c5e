#pragma once
// The record of every request the fake service received, in arrival order,
// with parsed views of its body that keep what a client sent exactly: JSON
// key order and repeated keys, multipart parts, the WAV head, WebSocket
// messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/json.hpp"
#include "script.hpp"

namespace parlavo::fake_service {

struct StreamFrame {
  bool from_client = true;
  // "text", "binary", "ping", "pong" or "close".
  std::string type;
  std::string payload;
  double time_ms = 0;
};

struct JournalEntry {
  std::uint64_t index = 0;
  double time_ms = 0;  // since the service started
  std::uint64_t connection = 0;
  std::string method;
  std::string target;
  std::string path;
  std::string query;  // raw, without the "?"
  std::vector<Header> headers;
  std::string body;
  int status = 0;  // what was answered; 0 while open or when nothing was
  bool websocket = false;
  std::vector<StreamFrame> frames;
  bool close_received = false;
  // How a recognition stream's last final was made: "live" (recognised
  // while the audio arrived), "whole" (the whole recording at that moment)
  // or "" (none yet); and the samples the live recognition had taken then.
  std::string final_recognition;
  std::uint64_t live_samples_at_final = 0;

  // The first header of that name (compared without case).
  std::optional<std::string> header(std::string_view name) const;
};

// A JSON body as sent: the document (a repeated key keeps its last value),
// the keys of every object in the order they came, repeats included, keyed
// by the object's JSON pointer, and the pointers of repeated keys.
struct JsonView {
  nlohmann::ordered_json document;
  std::vector<std::pair<std::string, std::vector<std::string>>> keys;
  std::vector<std::string> duplicates;
  // Anything after the value other than white space.
  bool trailing_text = false;
};
std::optional<JsonView> parse_json_view(std::string_view body);

struct WavHead {
  std::uint32_t riff_size = 0;
  std::uint16_t format = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
  std::uint32_t data_size = 0;
  std::uint64_t samples = 0;  // 16-bit samples present after the head
};
// The 44-byte head of a PCM WAV; nullopt when the bytes do not start with one.
std::optional<WavHead> parse_wav_head(std::string_view bytes);

struct MultipartPart {
  std::vector<Header> headers;
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string value;
};
struct Multipart {
  std::string boundary;
  std::vector<MultipartPart> parts;
};
// Strict parse: the body starts with the first delimiter, parts are split by
// CR LF delimiters, the closing delimiter ends it (a CR LF after it or not).
Result<Multipart> parse_multipart(std::string_view content_type, std::string_view body);

// The entry as JSON with its views: "body" (invalid UTF-8 replaced),
// "body_base64", "json", "json_keys", "json_duplicates", "multipart",
// "wav", "frames".
nlohmann::ordered_json entry_to_json(const JournalEntry& entry);

}  // namespace parlavo::fake_service
