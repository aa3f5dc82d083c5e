#pragma once
// What a test can make the fake service do: rules matched by method and path
// that replace or disturb the default answer of a route, and the steps the
// service takes on a WebSocket stream. Rules and steps read from and write to
// JSON, so shell scripts load the same scripts as C++ tests.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/json.hpp"

namespace parlavo::fake_service {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

// One thing the service does on a stream, at an event of the client's.
struct StreamStep {
  enum class When { Connect, Start, Binary, Stop };
  enum class Kind {
    Text,    // a text message with `payload`
    Binary,  // a binary message with `payload`
    Ping,
    Close,  // a close frame with `close_code`
    Drop,   // the TCP connection dropped
    Final,  // the recognised final, as the service sends it by default
  };
  When when = When::Stop;
  // For When::Binary: after this many binary messages.
  std::uint64_t frames = 0;
  std::chrono::milliseconds delay{0};
  Kind kind = Kind::Final;
  std::string payload;
  std::uint16_t close_code = 1000;
};

// How a request is answered. Without `status` the route's default answer is
// sent, disturbed by the timing and closing fields; with it, exactly the
// status, headers and body given here.
struct Action {
  enum class Close { None, BeforeHead, MidHead, MidBody };

  std::optional<int> status;
  // Also added to a default answer. With a status, "{redirect_uri}",
  // "{state}" and "{code}" in a value are filled in from the request (the
  // sign-in page's variants).
  std::vector<Header> headers;
  std::string body;  // raw bytes
  bool omit_content_length = false;
  // A Content-Length other than the body's size.
  std::optional<std::uint64_t> content_length;
  std::chrono::milliseconds delay{0};  // before the head
  // Waits before the head until release(hold).
  std::optional<std::string> hold;
  bool never_answer = false;
  Close close = Close::None;
  // Sends this many body bytes, then waits until release(stall_name).
  std::optional<std::uint64_t> stall_after;
  std::string stall_name = "stall";
  // 401 while the request's bearer token was issued before the rule was
  // loaded (or is unknown); a renewed token gets the default answer.
  bool until_renewed = false;
  // WebSocket upgrades: what the service does on the accepted stream. Empty:
  // the default final after the stop.
  std::vector<StreamStep> stream;
};

// When a rule applies to the requests its method and path match.
struct Rule {
  enum class Mode {
    Once,    // the next matching request, then the rule is spent
    Sticky,  // every matching request
    Nth,     // only the nth matching request (1-based) since the rule was loaded
  };
  // "" or "*" matches every method.
  std::string method;
  // A pattern where "*" stands for any run of characters. It is matched
  // against the path, or against "path?query" when it holds a "?".
  std::string path;
  Mode mode = Mode::Once;
  std::uint64_t nth = 1;
  Action action;
};

// "*" stands for any run of characters, everything else for itself.
bool glob_match(std::string_view pattern, std::string_view text);
bool rule_matches(const Rule& rule, std::string_view method, std::string_view path, std::string_view query);

// The JSON form: {"method","path","mode":"once|sticky|nth","nth",
// "action":{"status","headers":[[name,value]],"body","body_base64",
// "json" (a document sent as compact text), "omit_content_length",
// "content_length","delay_ms","hold","never_answer",
// "close":"before_head|mid_head|mid_body","stall_after","stall_name",
// "until_renewed","stream":[{"when":"connect|start|binary|stop","frames",
// "delay_ms","kind":"text|binary|ping|close|drop|final","payload",
// "close_code"}]}}.
Result<Rule> rule_from_json(const nlohmann::json& json);
Result<std::vector<Rule>> rules_from_json(const nlohmann::json& json);

}  // namespace parlavo::fake_service
