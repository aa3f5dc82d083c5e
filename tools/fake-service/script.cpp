/*
 * Turns JSON into rules and decides whether a rule's patterns fit a request. Loading goes down
 * from a list to a rule, its action and its stream steps, and the first error found ends the load,
 * so a caller gets either the complete list or a message. Values of the wrong type make the JSON
 * library throw; rule_from_json catches that, so the helpers it calls let such exceptions pass.
 * Matching keeps no state and knows nothing of modes or counts.
 */
#include "script.hpp"

#include "codec.hpp"

namespace parlavo::fake_service {
namespace {

using nlohmann::json;

// Names are compared exactly, case included, so "Once" is not "once". A value that is not a string
// is refused here rather than left to throw, which lets the message name the field through `what`.
template <class T>
Result<T> pick(const std::vector<std::pair<std::string_view, T>>& names, const json& value, std::string_view what) {
  if (!value.is_string()) return fail(std::string(what) + " must be a string");
  for (const auto& [name, result] : names) {
    if (value.get<std::string>() == name) return result;
  }
  return fail("unknown " + std::string(what) + ": " + value.get<std::string>());
}

// An empty object is a valid step: it keeps the struct's defaults and so sends the final after the
// stop.
Result<StreamStep> step_from_json(const json& in) {
  if (!in.is_object()) return fail("a stream step must be an object");
  StreamStep step;
  if (in.contains("when")) {
    auto when = pick<StreamStep::When>({{"connect", StreamStep::When::Connect},
                                        {"start", StreamStep::When::Start},
                                        {"binary", StreamStep::When::Binary},
                                        {"stop", StreamStep::When::Stop}},
                                       in["when"], "when");
    if (!when) return std::unexpected(when.error());
    step.when = *when;
  }
  if (in.contains("kind")) {
    auto kind = pick<StreamStep::Kind>({{"text", StreamStep::Kind::Text},
                                        {"binary", StreamStep::Kind::Binary},
                                        {"ping", StreamStep::Kind::Ping},
                                        {"close", StreamStep::Kind::Close},
                                        {"drop", StreamStep::Kind::Drop},
                                        {"final", StreamStep::Kind::Final}},
                                       in["kind"], "kind");
    if (!kind) return std::unexpected(kind.error());
    step.kind = *kind;
  }
  step.frames = in.value("frames", std::uint64_t{0});
  step.delay = std::chrono::milliseconds(in.value("delay_ms", std::int64_t{0}));
  step.payload = in.value("payload", std::string());
  step.close_code = in.value("close_code", std::uint16_t{1000});
  return step;
}

Result<Action> action_from_json(const json& in) {
  if (!in.is_object()) return fail("an action must be an object");
  Action action;
  if (in.contains("status")) action.status = in["status"].get<int>();
  if (in.contains("headers")) {
    for (const auto& header : in["headers"]) {
      if (!header.is_array() || header.size() != 2) return fail("a header must be [name, value]");
      action.headers.push_back({header[0].get<std::string>(), header[1].get<std::string>()});
    }
  }
  // The three body forms are read in turn and a later one replaces an earlier one: with both
  // `body` and `json` given, the `json` text is sent.
  if (in.contains("body")) action.body = in["body"].get<std::string>();
  if (in.contains("body_base64")) {
    auto bytes = base64_decode(in["body_base64"].get<std::string>());
    if (!bytes) return fail("body_base64 is not Base64");
    action.body = std::move(*bytes);
  }
  if (in.contains("json")) action.body = in["json"].dump();
  action.omit_content_length = in.value("omit_content_length", false);
  // Set only when the field is there, so that a scripted 0 differs from no field, which leaves the
  // body's real size in force.
  if (in.contains("content_length")) action.content_length = in["content_length"].get<std::uint64_t>();
  action.delay = std::chrono::milliseconds(in.value("delay_ms", std::int64_t{0}));
  if (in.contains("hold")) action.hold = in["hold"].get<std::string>();
  action.never_answer = in.value("never_answer", false);
  if (in.contains("close")) {
    auto close = pick<Action::Close>({{"none", Action::Close::None},
                                      {"before_head", Action::Close::BeforeHead},
                                      {"mid_head", Action::Close::MidHead},
                                      {"mid_body", Action::Close::MidBody}},
                                     in["close"], "close");
    if (!close) return std::unexpected(close.error());
    action.close = *close;
  }
  if (in.contains("stall_after")) action.stall_after = in["stall_after"].get<std::uint64_t>();
  action.stall_name = in.value("stall_name", std::string("stall"));
  action.until_renewed = in.value("until_renewed", false);
  if (in.contains("stream")) {
    for (const auto& item : in["stream"]) {
      auto step = step_from_json(item);
      if (!step) return std::unexpected(step.error());
      action.stream.push_back(std::move(*step));
    }
  }
  return action;
}

}  // namespace

// Example: "/a*c" against "/abcc". The star first takes nothing, then "b" when "c" fails to match
// it. The first "c" now matches, but text is left over, so the star grows to "bc" and the last "c"
// ends both.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point: the last "*" seen.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and tries the rest of the pattern from there.
      // Earlier stars need no second try, as the last one can take whatever they would have.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The query counts only when the pattern holds a "?". Then the "?" is added to the path even if
// the query is empty, so "/x?*" also matches a plain "/x", while "/x" matches whatever the query
// is.
bool rule_matches(const Rule& rule, std::string_view method, std::string_view path, std::string_view query) {
  if (!rule.method.empty() && rule.method != "*" && rule.method != method) return false;
  if (rule.path.find('?') == std::string::npos) return glob_match(rule.path, path);
  return glob_match(rule.path, std::string(path) + "?" + std::string(query));
}

Result<Rule> rule_from_json(const json& in) {
  try {
    if (!in.is_object()) return fail("a rule must be an object");
    Rule rule;
    rule.method = in.value("method", std::string());
    if (!in.contains("path")) return fail("a rule needs a path");
    rule.path = in["path"].get<std::string>();
    if (in.contains("mode")) {
      auto mode = pick<Rule::Mode>(
          {{"once", Rule::Mode::Once}, {"sticky", Rule::Mode::Sticky}, {"nth", Rule::Mode::Nth}}, in["mode"], "mode");
      if (!mode) return std::unexpected(mode.error());
      rule.mode = *mode;
    }
    rule.nth = in.value("nth", std::uint64_t{1});
    // Matches are counted up before they are compared with nth, so a rule with 0 could never
    // apply.
    if (rule.mode == Rule::Mode::Nth && rule.nth == 0) return fail("nth counts from 1");
    // A rule without an action is allowed; it leaves the default answer undisturbed, yet is still
    // counted and spent like the others.
    auto action = action_from_json(in.value("action", json::object()));
    if (!action) return std::unexpected(action.error());
    rule.action = std::move(*action);
    return rule;
  } catch (const json::exception& error) {
    return fail(std::string("malformed rule: ") + error.what());
  }
}

// Anything but an array is read as a single rule, so a script may hold one bare object. An empty
// array gives an empty list, not an error.
Result<std::vector<Rule>> rules_from_json(const json& in) {
  std::vector<Rule> rules;
  if (!in.is_array()) {
    auto rule = rule_from_json(in);
    if (!rule) return std::unexpected(rule.error());
    rules.push_back(std::move(*rule));
    return rules;
  }
  for (const auto& item : in) {
    auto rule = rule_from_json(item);
    if (!rule) return std::unexpected(rule.error());
    rules.push_back(std::move(*rule));
  }
  return rules;
}

}  // namespace parlavo::fake_service
