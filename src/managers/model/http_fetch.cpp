/*
 * Fetches an http or https address with libcurl and streams the final answer's head and body to a
 * handler. http_get makes one Attempt per address and follows redirects itself, so that
 * address_allowed judges each hop before it is contacted. While perform blocks, curl's callbacks
 * feed the Attempt, which notes why it broke off a transfer. http_get reads those notes before
 * curl's result code, because a deliberate abort also shows up there as an error.
 */
#include "managers/model/http_fetch.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "runtime/loopback_address.hpp"

namespace parlavo::model {
namespace {

// Several threads may start a first fetch together; call_once lets one initialise curl while the
// others wait for it to finish.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One deleter serves all four curl types: the pointer type picks the overload, and so the matching
// release function.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(char* text) const { curl_free(text); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return std::nullopt;
  // curl allocated this text; the owner frees it once the copy for the caller has been made.
  CurlPtr<char> owned(raw);
  return std::string(raw);
}

// `location` (absolute or relative) read against `base`.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  CurlPtr<CURLU> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return url_part(url.get(), CURLUPART_URL);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The casts matter because std::tolower is undefined for negative values, which a plain char can
  // hold.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The whole text must be a decimal number: "", "12x", "-1" and a value beyond 64 bits all give
// none, so the length counts as unstated.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_followable_redirect(long status) {
  // Other 3xx answers, such as 304, reach the handler like any final answer.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The state of one request (one address, no redirects).
class Attempt {
 public:
  // Options and handler are kept by reference and must outlive the attempt. Without `follow`, a
  // redirect is passed to the handler as an ordinary head.
  Attempt(const FetchOptions& options, ResponseHandler& handler, bool follow)
      : options_(options), handler_(handler), follow_(follow) {}

  bool redirected() const { return redirect_; }
  bool read_timed_out() const { return read_timed_out_; }
  const std::optional<std::string>& location() const { return location_; }
  bool stopped() const { return stopped_; }
  bool cancelled() const { return cancelled_; }
  bool answered() const { return head_done_; }

  // curl takes plain function pointers, so the object comes back through `self`. Returning a count
  // other than the one received makes curl abort the transfer.
  static size_t header_callback(char* data, size_t size, size_t count, void* self) {
    return static_cast<Attempt*>(self)->on_header(std::string_view(data, size * count));
  }
  static size_t write_callback(char* data, size_t size, size_t count, void* self) {
    return static_cast<Attempt*>(self)->on_write(std::span<const char>(data, size * count));
  }
  static int progress_callback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& attempt = *static_cast<Attempt*>(self);
    // A non-zero result aborts the transfer. curl also makes this call while no data flows, which
    // is how a cancel or a stall is noticed on a silent connection.
    return attempt.cancel_requested() || attempt.read_stalled() ? 1 : 0;
  }

 private:
  using Instant = std::chrono::steady_clock::time_point;

  // No byte of the answer for longer than the read limit.
  bool read_stalled() {
    // A limit of zero or less turns the check off. The clock starts when the attempt is built, so
    // time spent connecting counts as silence too.
    if (options_.read_timeout.count() <= 0) return false;
    if (std::chrono::steady_clock::now() - last_data_ > options_.read_timeout) read_timed_out_ = true;
    return read_timed_out_;
  }

  bool cancel_requested() {
    // The flag stays set once a cancel is seen, so http_get can still tell it from a network error
    // after curl has returned.
    if (options_.cancel && options_.cancel->is_cancelled()) cancelled_ = true;
    return cancelled_;
  }

  size_t on_header(std::string_view line) {
    last_data_ = std::chrono::steady_clock::now();
    const size_t accepted = line.size();
    // Each status line starts a new head, so fields of an interim answer do not leak into the
    // final one.
    if (line.starts_with("HTTP/")) {
      head_ = ResponseHead{};
      location_.reset();
      const auto space = line.find(' ');
      if (space != std::string_view::npos) {
        // Parsing stops at the first non-digit: "HTTP/1.1 206 Partial Content" gives 206.
        std::from_chars(line.data() + space + 1, line.data() + line.size(), head_.status);
      }
      return accepted;
    }
    // The blank line closes the head. It still has its line ending, so its length is not zero and
    // returning 0 reads as a failure to curl.
    if (trim(line).empty()) return end_of_head() ? accepted : 0;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return accepted;
    const auto name = trim(line.substr(0, colon));
    const auto value = trim(line.substr(colon + 1));
    if (equals_ignoring_case(name, "content-length")) {
      head_.content_length = parse_length(value);
    } else if (equals_ignoring_case(name, "content-range")) {
      head_.content_range = std::string(value);
    } else if (equals_ignoring_case(name, "location")) {
      location_ = std::string(value);
    }
    return accepted;
  }

  // False aborts the transfer.
  bool end_of_head() {
    if (head_.status >= 100 && head_.status < 200) return true;  // interim answer
    // A redirect status without a Location cannot be followed and goes to the handler instead.
    // Stopping here also skips the redirect's own body.
    if (follow_ && is_followable_redirect(head_.status) && location_) {
      redirect_ = true;
      return false;
    }
    // Set before the handler is asked, so answered() holds even when the handler declines the
    // head.
    head_done_ = true;
    if (!handler_.on_head(head_)) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  size_t on_write(std::span<const char> piece) {
    last_data_ = std::chrono::steady_clock::now();
    // Reporting the full size lets curl carry on, although bytes that come before a final head are
    // dropped.
    if (piece.empty() || !head_done_) return piece.size();
    // Checked before the handler sees the piece, so a cancel is reported as Cancelled and not as a
    // stop by the handler.
    if (cancel_requested()) return 0;
    if (!handler_.on_body(piece)) {
      stopped_ = true;
      return 0;
    }
    return piece.size();
  }

  const FetchOptions& options_;
  ResponseHandler& handler_;
  bool follow_;
  ResponseHead head_;
  std::optional<std::string> location_;
  bool head_done_ = false;
  bool redirect_ = false;
  bool stopped_ = false;
  bool cancelled_ = false;
  bool read_timed_out_ = false;
  Instant last_data_ = std::chrono::steady_clock::now();
};

struct AttemptOutcome {
  CURLcode code = CURLE_OK;
  std::string error_text;
};

// Runs one blocking request. The error text is copied out because curl writes it into a buffer
// local to this call.
AttemptOutcome perform(const std::string& url, const FetchOptions& options, Attempt& attempt) {
  CurlPtr<CURL> curl(curl_easy_init());
  if (!curl) return {CURLE_FAILED_INIT, "the HTTP client could not be created"};
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // curl must not follow redirects itself, or the next address would be contacted without passing
  // address_allowed.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its timeouts, which would be unsound in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Attempt::header_callback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &attempt);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Attempt::write_callback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &attempt);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Attempt::progress_callback);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &attempt);
  // The progress callback runs only with this switched off; without it, cancels and stalls would
  // go unnoticed between pieces.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (options.connect_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  }
  // This limit covers one attempt, so each redirect hop gets the full time again.
  if (options.total_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  }
  // curl keeps only a pointer to this list, so it has to live until curl_easy_perform returns.
  CurlPtr<curl_slist> headers;
  for (const auto& header : options.headers) {
    // Appending keeps the head of a non-empty list; the first append makes it.
    curl_slist* head = curl_slist_append(headers.get(), header.c_str());
    if (head == nullptr) return {CURLE_OUT_OF_MEMORY, "out of memory"};
    if (!headers) headers.reset(head);
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  const CURLcode code = curl_easy_perform(h);
  // The buffer holds the more specific message but may stay empty, in which case the general text
  // for the code is used.
  std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  return {code, std::move(text)};
}

}  // namespace

// https passes for any host. Plain http needs both the caller's permission and a loopback address,
// and an address that cannot be parsed is refused.
bool address_allowed(const std::string& url, bool allow_loopback_http) {
  global_init();
  CurlPtr<CURLU> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const auto host = url_part(parsed.get(), CURLUPART_HOST);
  if (!scheme || !host) return false;
  if (*scheme == "https") return true;
  // curl's reading and ours must both see plain http to this machine.
  return *scheme == "http" && allow_loopback_http && is_loopback_clear_text(url);
}

// Completed means that an answer arrived in full, whatever its status: a 404 is no failure here,
// and judging it is left to the handler's on_head.
std::expected<FetchEnd, FetchFailure> http_get(const std::string& url, const FetchOptions& options,
                                               ResponseHandler& handler) {
  global_init();
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    if (!address_allowed(current, options.allow_loopback_http)) {
      return std::unexpected(FetchFailure{"refusing to fetch " + current + ": only https addresses are allowed"});
    }
    Attempt attempt(options, handler, options.max_redirects > 0);
    const AttemptOutcome outcome = perform(current, options, attempt);
    // A cancel wins over every other ending, and all three checks must precede the one on
    // outcome.code, which is an error in these cases as well.
    if (attempt.cancelled()) return FetchEnd::Cancelled;
    if (attempt.stopped()) return FetchEnd::StoppedByHandler;
    if (attempt.read_timed_out()) {
      return std::unexpected(FetchFailure{
          "operation timed out: no data arrived for " + std::to_string(options.read_timeout.count()) + " ms", true});
    }
    if (attempt.redirected()) {
      // With max_redirects at 2, the requests run with redirects at 0, 1 and 2; if the third
      // answer redirects as well, the fetch fails.
      if (redirects >= options.max_redirects) {
        return std::unexpected(FetchFailure{"Maximum (" + std::to_string(options.max_redirects) +
                                            ") redirects followed"});
      }
      // redirected() is set only when a Location was present, so the value exists. The new address
      // is checked at the top of the loop.
      const auto next = resolve_location(current, *attempt.location());
      if (!next) return std::unexpected(FetchFailure{"the answer redirected to an unreadable address"});
      current = *next;
      continue;
    }
    if (outcome.code != CURLE_OK) {
      // The flag marks a timeout, so curl's connect and total limits are reported the same way as
      // a stalled read.
      return std::unexpected(FetchFailure{outcome.error_text, outcome.code == CURLE_OPERATION_TIMEDOUT});
    }
    if (!attempt.answered()) return std::unexpected(FetchFailure{"the server sent no answer"});
    return FetchEnd::Completed;
  }
}

std::string status_text(long status) {
  static constexpr std::pair<long, std::string_view> kPhrases[] = {
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {413, "Payload Too Large"},
      {416, "Range Not Satisfiable"},
      {418, "I'm a teapot"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  std::string text = std::to_string(status);
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return text + " " + std::string(phrase);
  }
  // A status outside the table gives the bare number: 404 becomes "404 Not Found", 599 just "599".
  return text;
}

}  // namespace parlavo::model
