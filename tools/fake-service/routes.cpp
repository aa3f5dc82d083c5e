/*
 * Turns a parsed request into the fake's standard answer. answer_default offers the request to
 * three route groups in turn: sign-in and account, release files, then the service API. A group
 * returns nullopt for a path it does not own, and the first answer wins; what nobody claims
 * becomes a 404. Handlers keep nothing themselves: accounts, dictionaries, reports, ranks,
 * releases and the recognizer all live in the State passed in. Release answers only name a file,
 * an offset and pacing for the sender, while the other handlers build their body here.
 */
#include "routes.hpp"

#include <charconv>
#include <chrono>
#include <fstream>

#include <boost/beast/http/status.hpp>

#include "codec.hpp"
#include "state.hpp"

namespace parlavo::fake_service {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// Largest upload a client may send: 12 MiB of WAV.
constexpr std::size_t kMaxWavBytes = 12582912;

// The label is the machine-readable reason, sent as the only member: {"error":"bad_request"}.
Response error_response(int status, std::string_view label) {
  return json_response(status, ordered_json{{"error", label}});
}

// Parses without exceptions, so malformed text gives nullopt. A body of just null is valid JSON
// and gives a value, which is why callers still have to check for an object.
std::optional<json> json_body(const Request& request) {
  auto parsed = json::parse(request.body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// Takes json_body's result unopened, so a missing body, a body that is no object, an absent key
// and a value of another type all end in the same nullopt. An empty string counts as present.
std::optional<std::string> string_member(const std::optional<json>& body, const char* key) {
  // The order matters: contains needs an object, and reading an absent key of a const json with []
  // is undefined.
  if (!body || !body->is_object() || !body->contains(key) || !(*body)[key].is_string()) return std::nullopt;
  return (*body)[key].get<std::string>();
}

// The scheme is matched with its exact case and one space, 7 characters in all; the rest of the
// header is the token looked up. Callers turn nullopt into a 401.
std::optional<TokenOwner> bearer(State& state, const Request& request) {
  const auto header = request.header("Authorization");
  if (!header || !header->starts_with("Bearer ")) return std::nullopt;
  return state.accounts.owner(header->substr(7));
}

Response unauthorized() { return error_response(401, "unauthorized"); }

// Shared by renewal and code redemption: a refused token or code arrives as an empty pair and
// becomes 401 invalid_grant.
Response token_answer(const std::optional<TokenPair>& pair) {
  if (!pair) return error_response(401, "invalid_grant");
  return json_response(200, ordered_json{{"access_token", pair->access_token}, {"refresh_token", pair->refresh_token}});
}

// Reads ids and counts from the URL. The digit check comes first because from_chars would accept
// "-5" for a signed type; a number beyond 64 signed bits fails in from_chars and gives nullopt
// too.
std::optional<std::int64_t> path_id(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "/v1/dictionaries/12/sync" gives v1, dictionaries, 12, sync. A trailing slash adds an empty last
// part, so "/v1/dictionaries/" has three parts. The views point into the given path, which must
// outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    if (path.front() == '/') path.remove_prefix(1);
    const auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path = path.substr(slash);
  }
  return parts;
}

// A store answer is either the document to send with 200 or a refusal that brings its own status
// and body.
Response from_answer(const DictionaryStore::Answer& answer) {
  if (const auto* document = std::get_if<ordered_json>(&answer)) return json_response(200, *document);
  const auto& refusal = std::get<DictionaryStore::Refusal>(answer);
  return json_response(refusal.status, refusal.body);
}

// The month in UTC, so the answer does not depend on the machine's time zone. tm_year counts from
// 1900 and tm_mon from 0: 125 and 2 print as 2025-03.
std::string current_month() {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d", utc.tm_year + 1900, utc.tm_mon + 1);
  return text;
}

// ---- accounts and the account site ---------------------------------------

std::optional<Response> account_route(State& state, const Request& request) {
  // Method and path are tested together, so a known path with another method falls through to
  // nullopt and ends as the general 404, not as a 405.
  const auto& m = request.method;
  const auto& p = request.path;
  if (m == "POST" && p == "/auth/token") {
    const auto token = string_member(json_body(request), "refresh_token");
    if (!token) return error_response(400, "bad_request");
    return token_answer(state.accounts.renew(*token));
  }
  // Both ways of trading a one-time code for tokens share one store call and differ only in the
  // member that carries the code.
  if (m == "POST" && (p == "/auth/handover" || p == "/auth/oauth/exchange")) {
    const auto code = string_member(json_body(request), p == "/auth/handover" ? "code" : "app_code");
    if (!code) return error_response(400, "bad_request");
    return token_answer(state.accounts.redeem(*code));
  }
  if (m == "POST" && p == "/auth/logout") {
    const auto token = string_member(json_body(request), "refresh_token");
    if (!token) return error_response(400, "bad_request");
    if (!state.accounts.revoke(*token)) return unauthorized();
    return json_response(200, ordered_json::object());
  }
  // One owner lookup serves both methods; DELETE also drops the account's personal dictionary,
  // which the account store does not hold, and answers 204 without a body.
  if (p == "/auth/account" && (m == "GET" || m == "DELETE")) {
    const auto owner = bearer(state, request);
    if (!owner) return unauthorized();
    if (m == "GET") return json_response(200, ordered_json{{"email", owner->email}});
    state.accounts.remove(owner->account);
    state.dictionaries.forget_personal(owner->account);
    Response deleted;
    deleted.status = 204;
    return deleted;
  }
  // No form is shown: the sign-in succeeds at once, and the browser is sent back with a fresh code
  // that /auth/handover or /auth/oauth/exchange can redeem.
  if (m == "GET" && p == "/login") {
    const auto redirect = query_value(request.query, "redirect_uri");
    if (!redirect || redirect->empty()) return text_response(400, "redirect_uri is missing\n");
    // A redirect_uri that already has a query is extended, not given a second "?": cb?a=1 becomes
    // cb?a=1&code=...
    std::string location = *redirect + (redirect->find('?') == std::string::npos ? "?" : "&");
    location += "code=" + form_encode(state.accounts.issue_code());
    // The client's state goes back with the code so that it can match the answer to the sign-in it
    // began.
    if (const auto state_value = query_value(request.query, "state")) location += "&state=" + form_encode(*state_value);
    Response answer = text_response(302, "");
    answer.headers.push_back({"Location", location});
    return answer;
  }
  if (m == "GET" && p == "/login/done") {
    return text_response(200, "<!doctype html><title>Signed in</title><p>You can close this window.</p>\n",
                         "text/html; charset=utf-8");
  }
  return std::nullopt;
}

// ---- recognition, refinement, command editing -----------------------------

Response transcribe(State& state, const Request& request) {
  // A missing Content-Type is passed on as an empty string, leaving the multipart parser to
  // decide.
  const auto type = request.header("Content-Type");
  auto multipart = parse_multipart(type.value_or(""), request.body);
  if (!multipart) return error_response(400, "bad_request");
  const MultipartPart* file = nullptr;
  std::optional<std::string> language;
  for (const auto& part : multipart->parts) {
    // The first "file" part wins, while a repeated "language" keeps its last value. file points
    // into multipart, which therefore has to stay alive until the samples are copied.
    if (part.name == "file" && file == nullptr) file = &part;
    if (part.name == "language") language = part.value;
  }
  if (file == nullptr) return error_response(400, "bad_request");
  // The limit is inclusive: 12582912 bytes pass and one more gives 413. It counts the WAV head but
  // not the multipart wrapping.
  if (file->value.size() > kMaxWavBytes) return error_response(413, "audio_too_large");
  const auto head = parse_wav_head(file->value);
  // The recognizer takes bare samples with no rate or layout, so anything but PCM (format 1),
  // mono, 16 kHz, 16 bit has to be turned away here.
  if (!head || head->format != 1 || head->channels != 1 || head->sample_rate != 16000 || head->bits != 16) {
    return error_response(400, "bad_audio");
  }
  std::vector<std::int16_t> samples(head->samples);
  // Relies on head->samples counting the samples really present after the 44-byte head, not the
  // size the head claims; otherwise the copy would run past the upload. Copying also avoids
  // reading 16-bit values from a string that may not be aligned for them.
  std::memcpy(samples.data(), file->value.data() + 44, samples.size() * 2);
  // Blocks until the text is there. The recognizer holds a lock while it runs, so simultaneous
  // uploads are recognised one after another, and the first may also wait for the model to load.
  auto text = state.recognizer.recognise(samples);
  if (!text) return json_response(503, ordered_json{{"error", "recognition_failed"}, {"detail", text.error().message}});
  // detected_language only echoes the form's language, or "en"; recognition itself runs as English
  // whatever was asked. A dictation number is taken only once recognition has succeeded.
  return json_response(200, ordered_json{{"text", *text},
                                         {"dictation_id", "d-" + std::to_string(state.next_dictation())},
                                         {"detected_language", language.value_or("en")}});
}

// Refinement and command editing always change the text visibly, so tests
// tell refined from raw text and command mode never sees its own scope.
Response refine(const Request& request, const char* text_key, const char* marker) {
  // text_key is the member each endpoint reads, and marker is appended to it: with " (refined)",
  // "hello" comes back as "hello (refined)".
  const auto body = json_body(request);
  const auto text = string_member(body, text_key);
  if (!text) return error_response(400, "bad_request");
  return json_response(200, ordered_json{{"text", *text + marker}, {"refined_by", "fake-service"}});
}

// ---- dictionaries ---------------------------------------------------------

Response dictionaries_route(State& state, const Request& request, const TokenOwner& owner) {
  const auto parts = split_path(request.path);  // v1 dictionaries {id} ...
  const auto& m = request.method;
  // Two parts means the collection itself. service_route admits only that path or one that
  // continues with a slash, so from here on parts[2] exists, though it may be empty.
  if (parts.size() == 2) {
    if (m == "GET") return from_answer(state.dictionaries.list(owner.account));
    if (m == "POST") {
      const auto name = string_member(json_body(request), "name");
      if (!name) return error_response(400, "bad_request");
      return from_answer(state.dictionaries.create(owner.account, owner.email, *name));
    }
    return error_response(405, "method_not_allowed");
  }
  const auto id = path_id(parts[2]);
  if (!id) return error_response(404, "no_such_dictionary");
  if (parts.size() == 3 && m == "DELETE") {
    std::optional<std::uint64_t> members;
    // A missing count reaches the store as nullopt, distinct from a count of 0; a malformed one is
    // refused, not ignored.
    if (const auto count = query_value(request.query, "members")) {
      const auto parsed = path_id(*count);
      if (!parsed) return error_response(400, "bad_request");
      members = static_cast<std::uint64_t>(*parsed);
    }
    return from_answer(state.dictionaries.dissolve(owner.account, *id, members));
  }
  // The id is checked before the body, so an unknown dictionary gives 404 even with broken JSON.
  // Unparsable JSON and a document that sync rejects share the 400.
  if (parts.size() == 4 && parts[3] == "sync" && m == "POST") {
    if (!state.dictionaries.known(owner.account, *id)) return error_response(404, "no_such_dictionary");
    const auto body = json_body(request);
    auto answer = body ? state.dictionaries.sync(owner.account, *id, *body) : std::nullopt;
    if (!answer) return error_response(400, "bad_request");
    return json_response(200, *answer);
  }
  if (parts.size() == 4 && parts[3] == "membership" && m == "DELETE") {
    return from_answer(state.dictionaries.leave(owner.account, *id));
  }
  if (parts.size() == 4 && parts[3] == "members" && m == "GET") {
    return from_answer(state.dictionaries.members(owner.account, *id));
  }
  if (parts.size() == 4 && parts[3] == "invitations" && m == "POST") {
    const auto email = string_member(json_body(request), "email");
    if (!email) return error_response(400, "bad_request");
    return from_answer(state.dictionaries.invite(owner.account, *id, *email));
  }
  // Both removals take a second id. One that is not a number gets the same kind of 404 label as
  // something that does not exist, chosen by which list was addressed.
  if (parts.size() == 5 && m == "DELETE" && (parts[3] == "members" || parts[3] == "invitations")) {
    const auto other = path_id(parts[4]);
    if (!other) return error_response(404, parts[3] == "members" ? "no_such_member" : "no_such_invitation");
    if (parts[3] == "members") return from_answer(state.dictionaries.remove_member(owner.account, *id, *other));
    return from_answer(state.dictionaries.withdraw(owner.account, *id, *other));
  }
  return error_response(404, "not_found");
}

// /health answers without a token and to any method. Under /v1/ the token is checked before the
// path, so an unknown endpoint gives 401 without a valid token and 404 with one.
std::optional<Response> service_route(State& state, const Request& request) {
  const auto& m = request.method;
  const auto& p = request.path;
  if (p == "/health") return json_response(200, ordered_json{{"status", "ok"}});
  if (!p.starts_with("/v1/")) return std::nullopt;
  const auto owner = bearer(state, request);
  if (!owner) return unauthorized();
  if (m == "POST" && p == "/v1/transcribe") return transcribe(state, request);
  if (m == "POST" && p == "/v1/refine") return refine(request, "transcript", " (refined)");
  if (m == "POST" && p == "/v1/command") return refine(request, "text", " (edited)");
  if (m == "POST" && p == "/v1/local-dictations") {
    const auto body = json_body(request);
    const auto counts = body ? state.reports.take(*body) : std::nullopt;
    if (!counts) return error_response(400, "bad_request");
    return json_response(200, ordered_json{{"accepted", counts->first}, {"duplicates", counts->second}});
  }
  // A POST stores the choice and then falls into the GET answer, so the client reads back the new
  // value. Only "counted" and the month vary; the tier is fixed.
  if (p == "/v1/rank" && (m == "GET" || m == "POST")) {
    if (m == "POST") {
      const auto body = json_body(request);
      // value returns JSON null for an absent key, which fails the type check like any other wrong
      // type. It throws on anything but an object, hence is_object first.
      if (!body || !body->is_object() || !body->value("counted", json()).is_boolean()) {
        return error_response(400, "bad_request");
      }
      state.ranks.set_counted(owner->account, (*body)["counted"].get<bool>());
    }
    return json_response(
        200,
        ordered_json{{"counted", state.ranks.counted(owner->account)}, {"tier", "top_10"}, {"month", current_month()}});
  }
  // This path carries no id, so 0 is passed to the same sync that numbered dictionaries use.
  if (m == "POST" && p == "/v1/dictionary/sync") {
    const auto body = json_body(request);
    auto answer = body ? state.dictionaries.sync(owner->account, 0, *body) : std::nullopt;
    if (!answer) return error_response(400, "bad_request");
    return json_response(200, *answer);
  }
  if (m == "DELETE" && p == "/v1/dictionary") {
    state.dictionaries.forget_personal(owner->account);
    return json_response(200, ordered_json::object());
  }
  if (p == "/v1/dictionaries" || p.starts_with("/v1/dictionaries/")) return dictionaries_route(state, request, *owner);
  // Only the shape is checked; the reported days are not kept.
  if (m == "POST" && p == "/v1/telemetry") {
    const auto body = json_body(request);
    if (!body || !body->is_object() || !body->value("days", json()).is_array())
      return error_response(400, "bad_request");
    return json_response(200, ordered_json::object());
  }
  if (m == "POST" && p == "/v1/messages") {
    const auto body = json_body(request);
    // A missing body, kind or text gives the same bad_kind label, whichever is at fault.
    if (!string_member(body, "kind") || !string_member(body, "body")) return error_response(400, "bad_kind");
    return json_response(200, ordered_json::object());
  }
  return error_response(404, "not_found");
}

// ---- releases -------------------------------------------------------------

bool plain_file_name(std::string_view name) {
  // The name is joined to the models folder, so separators and a leading dot, which covers "..",
  // are refused to keep the lookup inside it.
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

// The whole text must be digits: an empty string, a sign, trailing characters or a value beyond 64
// bits gives nullopt.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "bytes=N-" gives N; other forms are not understood (the whole file is sent).
std::optional<std::uint64_t> range_start(const std::optional<std::string>& header) {
  if (!header || !header->starts_with("bytes=") || !header->ends_with("-")) return std::nullopt;
  // The prefix and the dash take 7 characters, so for "bytes=100-" this cuts out 3 characters,
  // "100". Both tests above passing means at least 7 characters, so the subtraction cannot wrap;
  // "bytes=-" leaves an empty text and gives nullopt.
  return parse_number(std::string_view(*header).substr(6, header->size() - 7));
}

// The same text with every hexadecimal digit of its first word moved on by
// one: still a well-formed checksum, of other content.
std::string spoil_checksum(std::string text) {
  // "09af  x.gguf" becomes "1ab0  x.gguf": the loop stops at the first white space, so the file
  // name after the checksum stays as it was.
  for (char& c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') break;
    if (c >= '0' && c <= '8')
      ++c;
    else if (c == '9')
      c = 'a';
    else if ((c >= 'a' && c <= 'e') || (c >= 'A' && c <= 'E'))
      ++c;
    else if (c == 'f' || c == 'F')
      c = '0';
  }
  return text;
}

Response redirect_response(std::string location) {
  Response answer = text_response(302, "");
  answer.headers.push_back({"Location", std::move(location)});
  return answer;
}

// Copies the sending faults into the answer. A piece size of 0 is raised to 1, since pieces of no
// bytes would never get through a body.
void apply_pacing(Response& answer, const ReleaseFaults& faults) {
  answer.content_length = faults.content_length;
  answer.piece_size = std::max<std::size_t>(1, faults.piece_size);
  answer.piece_delay = faults.piece_delay;
  answer.stall_after = faults.stall_after;
  answer.drop_after = faults.drop_after;
}

Response model_file(State& state, const std::string& path, const Request& request, const ReleaseFaults& faults) {
  const std::string folder = "/releases/models/";
  if (!path.starts_with(folder)) return text_response(404, "not found\n");
  const std::string name = path.substr(folder.size());
  const fs::path file = state.releases.models_dir() / name;
  std::error_code error;
  // The name test stands first so that a refused name never reaches the file system.
  if (!plain_file_name(name) || !fs::is_regular_file(file, error)) return text_response(404, "not found\n");
  Response answer;
  if (name.ends_with(".sha256")) {
    // A set checksum_text takes precedence over wrong_checksum. Even then the .sha256 file must
    // exist, as the check above has already asked for it.
    std::string text = faults.checksum_text ? *faults.checksum_text : read_file(file);
    if (!faults.checksum_text && faults.wrong_checksum) text = spoil_checksum(std::move(text));
    answer = text_response(200, std::move(text));
    // Has to follow text_response, whose result replaces the whole answer, pacing included.
    apply_pacing(answer, faults);
    return answer;
  }
  const std::uint64_t size = fs::file_size(file, error);
  answer.headers.push_back({"Content-Type", "application/octet-stream"});
  answer.headers.push_back({"Accept-Ranges", faults.honour_range ? "bytes" : "none"});
  answer.file = file;
  answer.file_length = size;
  apply_pacing(answer, faults);
  // With ranges switched off the header is not even read, and the client gets the whole file as if
  // it had asked for no range.
  const auto start = faults.honour_range ? range_start(request.header("Range")) : std::nullopt;
  if (!start) return answer;
  // Also catches every range on an empty file, so size - 1 below cannot wrap. The refusal is a new
  // response and carries none of the pacing faults.
  if (*start >= size) {
    Response refused = text_response(416, "");
    refused.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
    return refused;
  }
  // With 1000 bytes, a start of 400 and a shift of 100 the answer is bytes 500-999/1000, 500 bytes
  // long. A shift past the end is held at the last byte, so the range is never empty.
  const std::uint64_t first = std::min(size - 1, *start + faults.range_shift);
  answer.status = 206;
  answer.headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" +
                                                 std::to_string(size)});
  answer.file_offset = first;
  answer.file_length = size - first;
  return answer;
}

std::optional<Response> release_route(State& state, const Request& request, const std::string& base) {
  const auto& p = request.path;
  if (!p.starts_with("/releases/") && !p.starts_with("/hop/")) return std::nullopt;
  if (request.method != "GET") return text_response(405, "only GET is served\n");
  // Must precede the prefix test below, which would look the manifest up as a package.
  if (p == "/releases/stable/latest.json") return json_response(200, state.releases.manifest(base));
  if (p.starts_with("/releases/stable/")) {
    // 17 is the length of "/releases/stable/". Packages are answered before the faults are read,
    // so no fault applies to them.
    const auto package = state.releases.package(p.substr(17));
    if (!package) return text_response(404, "not found\n");
    Response answer;
    answer.headers.push_back({"Content-Type", "application/zip"});
    answer.file = *package;
    std::error_code error;
    answer.file_length = fs::file_size(*package, error);
    return answer;
  }
  // A copy, so the whole request works from one set of faults even if a test switches them
  // meanwhile.
  const auto faults = state.releases.faults();
  if (p.starts_with("/hop/")) {
    const auto slash = p.find('/', 5);
    // For "/hop/2/releases/models/a.gguf" this reads "2", and the client is sent on to /hop/1/
    // with the same rest. Without a second slash the number is empty and the answer is 404.
    const auto hops = parse_number(std::string_view(p).substr(5, slash == std::string::npos ? 0 : slash - 5));
    if (!hops || slash == std::string::npos) return text_response(404, "no such hop\n");
    const std::string rest = p.substr(slash);
    // Goes straight to the file: passing the redirect test below again would start the chain anew
    // and never end.
    if (*hops == 0) return model_file(state, rest, request, faults);
    return redirect_response("/hop/" + std::to_string(*hops - 1) + rest);
  }
  if (faults.redirect && (faults.redirect->checksums || !p.ends_with(".sha256"))) {
    // hops = 3 leads through /hop/2, /hop/1 and /hop/0, three redirects before the file; values
    // below 1 count as 1. Only this first Location carries the base, and later ones stay on the
    // host that serves the hops.
    const int hops = std::max(1, faults.redirect->hops);
    return redirect_response(faults.redirect->base + "/hop/" + std::to_string(hops - 1) + p);
  }
  return model_file(state, p, request, faults);
}

}  // namespace

// Compact JSON. Invalid UTF-8 is replaced because dump would otherwise throw, and transcribe
// echoes a multipart value that no JSON parser has checked.
Response json_response(int status, const ordered_json& body) {
  return text_response(status, body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

Response text_response(int status, std::string body, std::string content_type) {
  Response answer;
  answer.status = status;
  answer.headers.push_back({"Content-Type", std::move(content_type)});
  answer.body = std::move(body);
  return answer;
}

// base is needed only by the release manifest. The groups claim separate path prefixes, so a new
// route that overlaps another group's would make this order matter.
Response answer_default(State& state, const Request& request, const std::string& base) {
  if (auto answer = account_route(state, request)) return std::move(*answer);
  if (auto answer = release_route(state, request, base)) return std::move(*answer);
  if (auto answer = service_route(state, request)) return std::move(*answer);
  return error_response(404, "not_found");
}

}  // namespace parlavo::fake_service
