/*
 * Takes recorded requests apart and writes them out as JSON for inspection. entry_to_json is the
 * top of it: it tries the body as JSON through parse_json_view and, by content type, as multipart
 * through parse_multipart, whose parts are in turn probed for a WAV head. The parsers work on
 * views of the raw bytes and copy what they keep. A body that fails to parse does not fail the
 * entry: its fields are left out, or an error text takes their place.
 */
#include "journal.hpp"

#include <algorithm>
#include <cstring>

#include "codec.hpp"
#include "text/utf8.hpp"

namespace parlavo::fake_service {
namespace {

using nlohmann::ordered_json;

// The size test comes first because std::equal reads as many characters of `b` as `a` has. The
// casts matter too: tolower is undefined for negative char values.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Escapes a key for use in a JSON Pointer, where "/" separates the steps: "a/b~c" becomes
// "a~1b~0c".
std::string pointer_token(std::string_view key) {
  std::string out;
  for (const char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

// Builds the document while recording every object's keys as they come.
class ViewBuilder {
 public:
  // `view` is filled in during the parse and must outlive the builder.
  explicit ViewBuilder(JsonView& view) : view_(view) {}

  // The parser calls these functions in document order, and returning true lets it go on. Scalars
  // go straight to add(), while objects and arrays are held on the stack until their end is
  // reached.
  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(std::int64_t value) { return add(value); }
  bool number_unsigned(std::uint64_t value) { return add(value); }
  bool number_float(double value, const std::string&) { return add(value); }
  bool string(std::string& value) { return add(value); }
  bool binary(ordered_json::binary_t& value) { return add(ordered_json::binary(value)); }
  bool start_object(std::size_t) { return open(ordered_json::object()); }
  bool start_array(std::size_t) { return open(ordered_json::array()); }
  bool key(std::string& key) {
    // A key always belongs to the innermost open object. It is remembered in the frame because its
    // value comes with a later call.
    auto& frame = stack_.back();
    const std::string pointer = frame.pointer + "/" + pointer_token(key);
    // The document itself cannot show repeats, as the later value replaces the earlier one.
    // {"a":1,"a":2} leaves a = 2 in the document, but ["a","a"] in the keys and "/a" in the
    // duplicates.
    if (std::find(frame.keys.begin(), frame.keys.end(), key) != frame.keys.end()) {
      view_.duplicates.push_back(pointer);
    }
    frame.keys.push_back(key);
    frame.key = key;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // True once a whole top-level value has been stored and no container is left open.
  bool done() const { return stack_.empty() && finished_; }

 private:
  // One open object or array: its value so far, where it stands in the document, the key waiting
  // for a value, and every key met, repeats included.
  struct Frame {
    ordered_json value;
    std::string pointer;
    std::string key;
    std::vector<std::string> keys;
  };

  std::string child_pointer() const {
    if (stack_.empty()) return "";
    const auto& parent = stack_.back();
    // The array's present size is the index the next element will get: in [10,{"x":1}] the object
    // opens when the size is 1, so its pointer is "/1".
    if (parent.value.is_array()) return parent.pointer + "/" + std::to_string(parent.value.size());
    return parent.pointer + "/" + pointer_token(parent.key);
  }

  bool open(ordered_json value) {
    // Worked out before the push, while the parent is still on top of the stack.
    const std::string pointer = child_pointer();
    stack_.push_back({std::move(value), pointer, {}, {}});
    return true;
  }

  bool close() {
    // The frame is taken off first so that add() finds the parent on top. Keys are recorded on
    // closing, which puts inner objects before outer ones: {"a":{"b":1}} records "/a" and then "".
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (frame.value.is_object()) view_.keys.emplace_back(frame.pointer, std::move(frame.keys));
    return add(std::move(frame.value));
  }

  bool add(ordered_json value) {
    // With nothing open, the value is the whole document.
    if (stack_.empty()) {
      view_.document = std::move(value);
      finished_ = true;
      return true;
    }
    auto& parent = stack_.back();
    if (parent.value.is_array())
      parent.value.push_back(std::move(value));
    else
      parent.value[parent.key] = std::move(value);
    return true;
  }

  JsonView& view_;
  std::vector<Frame> stack_;
  bool finished_ = false;
};

// Reads two bytes, lowest first, without a range check, so `at + 1` must lie inside `b`. The bytes
// 0x80 0x3E give 0x3E80, which is 16000. The casts to unsigned keep a high byte from spreading its
// sign bit.
std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8));
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(le16(b, at)) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}

// The value of `attribute="..."` in a Content-Disposition line.
std::optional<std::string> disposition_value(std::string_view line, std::string_view attribute) {
  // The leading "; " keeps a search for "name" from matching inside "filename".
  const std::string needle = "; " + std::string(attribute) + "=\"";
  const auto at = line.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = at + needle.size();
  const auto end = line.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(start, end - start));
}

Result<MultipartPart> parse_part(std::string_view raw) {
  MultipartPart part;
  const auto head_end = raw.find("\r\n\r\n");
  // The first empty line ends the head. The cut leaves the last header line without its line
  // break, which is why the loop below accepts a missing "\r\n".
  if (head_end == std::string_view::npos) return fail("a part without an empty line after its head");
  std::string_view head = raw.substr(0, head_end);
  while (!head.empty()) {
    const auto eol = head.find("\r\n");
    const auto line = head.substr(0, eol);
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return fail("a part header without a colon");
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    part.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  for (const auto& header : part.headers) {
    if (same_name(header.name, "Content-Disposition")) {
      if (!header.value.starts_with("form-data")) return fail("a part that is not form-data");
      auto name = disposition_value(header.value, "name");
      if (!name) return fail("a part without a name");
      part.name = *name;
      // Stays nullopt when there is no filename, which is distinct from an empty one.
      part.filename = disposition_value(header.value, "filename");
    } else if (same_name(header.name, "Content-Type")) {
      part.content_type = header.value;
    }
  }
  // Catches a missing Content-Disposition and also an empty name="".
  if (part.name.empty()) return fail("a part without Content-Disposition");
  // Skips the four bytes of the empty line; the rest is kept byte for byte.
  part.value = std::string(raw.substr(head_end + 4));
  return part;
}

}  // namespace

std::optional<std::string> JournalEntry::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (same_name(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::optional<JsonView> parse_json_view(std::string_view body) {
  JsonView view;
  ViewBuilder builder(view);
  // The last argument turns strict mode off, so reading stops after the first complete value. For
  // `{"a":1} x` the view is still built, and the strict accept() below then fails, which sets
  // trailing_text. White space after the value is no trailing text.
  const bool read =
      ordered_json::sax_parse(body.begin(), body.end(), &builder, nlohmann::json::input_format_t::json, false);
  if (!read || !builder.done()) return std::nullopt;
  view.trailing_text = !ordered_json::accept(body);
  return view;
}

std::optional<WavHead> parse_wav_head(std::string_view b) {
  // Takes just the plain 44-byte layout, with "fmt " at 12 and "data" at 36; a file with another
  // chunk in between gives nullopt. The size test comes first, as the fixed offsets below rely on
  // it.
  if (b.size() < 44 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE" || b.substr(12, 4) != "fmt " ||
      b.substr(36, 4) != "data") {
    return std::nullopt;
  }
  WavHead head;
  head.riff_size = le32(b, 4);
  head.format = le16(b, 20);
  head.channels = le16(b, 22);
  head.sample_rate = le32(b, 24);
  head.byte_rate = le32(b, 28);
  head.block_align = le16(b, 32);
  head.bits = le16(b, 34);
  head.data_size = le32(b, 40);
  // Counted from the bytes that are really there, two to a sample, and not from data_size, so the
  // two can be compared: 32044 bytes give 16000 samples.
  head.samples = (b.size() - 44) / 2;
  return head;
}

Result<Multipart> parse_multipart(std::string_view content_type, std::string_view body) {
  if (!content_type.starts_with("multipart/form-data")) return fail("not multipart/form-data");
  const auto at = content_type.find("boundary=");
  if (at == std::string_view::npos) return fail("no boundary");
  Multipart out;
  out.boundary = std::string(content_type.substr(at + 9));
  if (const auto semi = out.boundary.find(';'); semi != std::string::npos) out.boundary.resize(semi);
  // The size test keeps a single quote character from counting as both the opening and the closing
  // one.
  if (out.boundary.size() >= 2 && out.boundary.front() == '"' && out.boundary.back() == '"') {
    out.boundary = out.boundary.substr(1, out.boundary.size() - 2);
  }
  if (out.boundary.empty() || out.boundary.size() > 70) return fail("a boundary of a wrong length");
  // The first delimiter opens the body and has no line break before it. Later ones include the
  // "\r\n" in front of them, so that break does not end up in the part's value.
  const std::string first = "--" + out.boundary + "\r\n";
  const std::string delimiter = "\r\n--" + out.boundary;
  if (!body.starts_with(first)) return fail("the body does not start with the boundary");
  std::size_t pos = first.size();
  for (;;) {
    const auto end = body.find(delimiter, pos);
    if (end == std::string_view::npos) return fail("a part without a closing delimiter");
    auto part = parse_part(body.substr(pos, end - pos));
    if (!part) return std::unexpected(part.error());
    out.parts.push_back(std::move(*part));
    pos = end + delimiter.size();
    const auto rest = body.substr(pos);
    // "--" after a delimiter closes the body, with at most one line break behind it. Otherwise a
    // line break must follow, and the next part's head starts after it.
    if (rest == "--" || rest == "--\r\n") return out;
    if (!rest.starts_with("\r\n")) return fail("text after a delimiter");
    pos += 2;
  }
}

nlohmann::ordered_json entry_to_json(const JournalEntry& entry) {
  ordered_json out;
  out["index"] = entry.index;
  out["time_ms"] = entry.time_ms;
  out["connection"] = entry.connection;
  out["method"] = entry.method;
  out["target"] = entry.target;
  out["path"] = entry.path;
  out["query"] = entry.query;
  out["headers"] = ordered_json::array();
  // Each header becomes a [name, value] pair in an array, not a key of an object, so order and
  // repeated names survive.
  for (const auto& h : entry.headers)
    out["headers"].push_back({text::to_valid_utf8(h.name), text::to_valid_utf8(h.value)});
  // The repaired text is for reading and may differ from what was sent; the Base64 form keeps the
  // exact bytes.
  out["body"] = text::to_valid_utf8(entry.body);
  out["body_base64"] = base64_encode(entry.body);
  out["status"] = entry.status;
  // An empty body or one that does not start with a JSON value leaves out all the "json" fields.
  if (auto view = parse_json_view(entry.body)) {
    out["json"] = view->document;
    ordered_json keys = ordered_json::object();
    for (const auto& [pointer, names] : view->keys) keys[pointer] = names;
    out["json_keys"] = keys;
    out["json_duplicates"] = view->duplicates;
    out["json_trailing_text"] = view->trailing_text;
  }
  if (const auto type = entry.header("Content-Type"); type && type->starts_with("multipart/")) {
    auto multipart = parse_multipart(*type, entry.body);
    if (!multipart) {
      out["multipart_error"] = multipart.error().message;
    } else {
      ordered_json parts = ordered_json::array();
      for (const auto& part : multipart->parts) {
        ordered_json p;
        p["name"] = text::to_valid_utf8(part.name);
        p["filename"] = part.filename ? ordered_json(text::to_valid_utf8(*part.filename)) : ordered_json(nullptr);
        p["content_type"] = part.content_type ? ordered_json(*part.content_type) : ordered_json(nullptr);
        p["size"] = part.value.size();
        // Probed by content, whatever the part's content type says. A WAV part shows its head
        // fields in place of the value.
        if (auto wav = parse_wav_head(part.value)) {
          p["wav"] = {{"riff_size", wav->riff_size}, {"format", wav->format},
                      {"channels", wav->channels},   {"sample_rate", wav->sample_rate},
                      {"byte_rate", wav->byte_rate}, {"block_align", wav->block_align},
                      {"bits", wav->bits},           {"data_size", wav->data_size},
                      {"samples", wav->samples}};
        } else {
          p["value"] = text::to_valid_utf8(part.value);
        }
        parts.push_back(std::move(p));
      }
      out["multipart"] = {{"boundary", multipart->boundary}, {"parts", parts}};
    }
  }
  if (entry.websocket) {
    ordered_json frames = ordered_json::array();
    for (const auto& f : entry.frames) {
      ordered_json frame;
      frame["direction"] = f.from_client ? "in" : "out";
      frame["type"] = f.type;
      // The length of the raw payload; the text shown below can be longer after repair, as U+FFFD
      // takes three bytes.
      frame["length"] = f.payload.size();
      if (f.type == "binary")
        frame["payload_base64"] = base64_encode(f.payload);
      else
        frame["payload"] = text::to_valid_utf8(f.payload);
      frame["time_ms"] = f.time_ms;
      frames.push_back(std::move(frame));
    }
    out["frames"] = std::move(frames);
    out["close_received"] = entry.close_received;
    out["final_recognition"] = entry.final_recognition;
    out["live_samples_at_final"] = entry.live_samples_at_final;
  }
  return out;
}

}  // namespace parlavo::fake_service
