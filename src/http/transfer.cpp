/*
 * Runs a single HTTP request on libcurl and reports how it ended. perform() sets up an easy handle
 * whose callbacks all lead to one Attempt, which parses the head line by line, passes the body to
 * the handler and watches the cancel flag and the read limit. Whichever of these aborts the
 * transfer leaves a flag in the Attempt, and perform() reads those flags before it looks at
 * libcurl's own result. A ConnectionPool adds a share handle, with its own mutexes, that transfers
 * on several threads can use together.
 */
#include "http/transfer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <mutex>
#include <span>
#include <string_view>

#include "http/curl_handles.hpp"

namespace parlavo::http {

namespace detail {

void init_library() {
  // call_once makes later callers wait until the first has finished, so no thread creates a handle
  // during the set-up.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace detail

// libcurl's share handle with a lock for each kind of data it shares.
class ConnectionPool::Shared {
 public:
  Shared() : share_(curl_share_init()) {
    if (share_ == nullptr) return;
    // libcurl does no locking of its own on a share handle; it calls these two around its use of
    // the shared data, and USERDATA brings them back to this object's mutexes.
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() {
    // libcurl refuses to free a share that an easy handle still uses, so the pool must outlive
    // each transfer that names it.
    if (share_ != nullptr) curl_share_cleanup(share_);
  }
  CURLSH* handle() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->mutexes_[slot(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Shared*>(self)->mutexes_[slot(data)].unlock(); }
  // The modulo keeps the index inside the array whatever kind libcurl passes; two kinds eight
  // apart would share a mutex.
  static std::size_t slot(curl_lock_data data) { return static_cast<std::size_t>(data) % 8; }

  CURLSH* share_;
  std::array<std::mutex, 8> mutexes_;
};

ConnectionPool::ConnectionPool(Settings settings) : settings_(settings) {
  detail::init_library();
  // Comes after the global set-up because the constructor creates a libcurl handle. A failed
  // creation leaves a null handle, which usable() reports.
  shared_ = std::make_unique<Shared>();
}
// Defined here because unique_ptr needs the complete Shared type to delete it, and the header only
// declares it.
ConnectionPool::~ConnectionPool() = default;

bool ConnectionPool::usable() const { return shared_->handle() != nullptr; }

namespace {

using detail::CurlPtr;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: tolower is undefined for a negative char, which bytes above 127 can
           // be where char is signed.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number that fits: "12" gives 12, while "12, 12", "-1" or an
  // overflowing value gives nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_followable_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The state of one transfer: the head as it arrives, the body to the
// handler, and the checks libcurl calls back for.
class Attempt {
 public:
  Attempt(const Transfer& transfer, ResponseHandler& handler) : transfer_(transfer), handler_(handler) {}

  bool redirected() const { return redirect_; }
  bool read_timed_out() const { return read_timed_out_; }
  const std::optional<std::string>& location() const { return location_; }
  bool stopped() const { return stopped_; }
  bool cancelled() const { return cancelled_; }
  bool answered() const { return head_done_; }

  // For this and the write callback, libcurl takes a return other than the number of bytes it
  // passed as an order to abort.
  static size_t header_callback(char* data, size_t size, size_t count, void* self) {
    return static_cast<Attempt*>(self)->on_header(std::string_view(data, size * count));
  }
  static size_t write_callback(char* data, size_t size, size_t count, void* self) {
    return static_cast<Attempt*>(self)->on_write(std::span<const char>(data, size * count));
  }
  // libcurl asks at least once a second, and on every bit of progress.
  static int progress_callback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& attempt = *static_cast<Attempt*>(self);
    // Nonzero aborts the transfer. Cancellation is asked first, so a cancelled transfer is not
    // also marked as stalled in the same call.
    return attempt.cancel_requested() || attempt.read_stalled() ? 1 : 0;
  }

 private:
  using Instant = std::chrono::steady_clock::time_point;

  // No byte of the answer for longer than the read limit.
  bool read_stalled() {
    if (transfer_.read_timeout.count() <= 0) return false;
    // last_data_ starts when the Attempt is built, so the time spent connecting and sending counts
    // against the read limit as well.
    if (std::chrono::steady_clock::now() - last_data_ > transfer_.read_timeout) read_timed_out_ = true;
    return read_timed_out_;
  }

  bool cancel_requested() {
    if (transfer_.cancel && transfer_.cancel->load()) cancelled_ = true;
    return cancelled_;
  }

  size_t on_header(std::string_view line) {
    last_data_ = std::chrono::steady_clock::now();
    const size_t accepted = line.size();
    if (line.starts_with("HTTP/")) {
      // A status line starts a new head, as after an interim answer, so whatever the previous head
      // stated is dropped.
      head_ = ResponseHead{};
      location_.reset();
      const auto space = line.find(' ');
      if (space != std::string_view::npos) {
        // Reads the digits after the first space: "HTTP/1.1 404 Not Found" gives 404. If none can
        // be read, the status stays 0.
        std::from_chars(line.data() + space + 1, line.data() + line.size(), head_.status);
      }
      return accepted;
    }
    // The blank line that closes a head is never empty itself, as it holds the line break, so
    // returning 0 here does differ from its size and aborts.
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
    // With a 100 followed by a 200, the first blank line passes silently and the handler is told
    // only of the 200.
    if (head_.status >= 100 && head_.status < 200) return true;  // interim answer
    // A redirect without a Location cannot be followed, so it goes to the handler like any other
    // answer.
    if (transfer_.hand_back_redirects && is_followable_redirect(head_.status) && location_) {
      redirect_ = true;
      return false;
    }
    // Opens the way for on_write() and makes answered() true, even if the handler then declines
    // the body.
    head_done_ = true;
    if (!handler_.on_head(head_)) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  size_t on_write(std::span<const char> piece) {
    last_data_ = std::chrono::steady_clock::now();
    // An empty piece returns 0, which equals its size and so does not abort. Bytes that come
    // before a final head are swallowed without reaching the handler.
    if (piece.empty() || !head_done_) return piece.size();
    // Looked at here as well as in the progress callback, so that once the flag is set no further
    // piece is handed over.
    if (cancel_requested()) return 0;
    if (!handler_.on_body(piece)) {
      stopped_ = true;
      return 0;
    }
    return piece.size();
  }

  const Transfer& transfer_;
  ResponseHandler& handler_;
  ResponseHead head_;
  std::optional<std::string> location_;
  bool head_done_ = false;
  bool redirect_ = false;
  bool stopped_ = false;
  bool cancelled_ = false;
  bool read_timed_out_ = false;
  Instant last_data_ = std::chrono::steady_clock::now();
};

// "Name: value" lines, with the Expect header switched off: libcurl would
// otherwise wait for a "100 Continue" on larger bodies.
CurlPtr<curl_slist> header_list(const std::vector<std::string>& headers) {
  CurlPtr<curl_slist> list(curl_slist_append(nullptr, "Expect:"));
  // The Expect line is always in the list, so a null result can only mean a failed allocation;
  // perform() relies on that for its error text.
  if (!list) return nullptr;
  for (const auto& header : headers) {
    // Appending keeps the head of a non-empty list.
    if (curl_slist_append(list.get(), header.c_str()) == nullptr) return nullptr;
  }
  return list;
}

void set_pool(CURL* h, const ConnectionPool& pool) {
  curl_easy_setopt(h, CURLOPT_SHARE, pool.shared().handle());
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(pool.settings().idle.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(pool.settings().keep_alive.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(pool.settings().keep_alive.count()));
}

void set_request(CURL* h, const Transfer& transfer) {
  // Changes only the method word on the request line. Whether a body is sent follows from the
  // options below, so a DELETE can go out with or without one.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, transfer.method.c_str());
  if (transfer.body != nullptr) {
    // libcurl keeps this pointer and does not copy the data. The explicit size lets the body
    // contain zero bytes, where libcurl would otherwise measure it with strlen.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, transfer.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body->size()));
  } else if (transfer.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
}

void set_time_limits(CURL* h, const Transfer& transfer) {
  if (transfer.connect_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transfer.connect_timeout.count()));
  }
  if (transfer.total_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(transfer.total_timeout.count()));
  }
}

void set_callbacks(CURL* h, Attempt& attempt) {
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Attempt::header_callback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &attempt);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Attempt::write_callback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &attempt);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Attempt::progress_callback);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &attempt);
  // Progress calls are off by default. Without this line, a silent connection would notice neither
  // the cancel flag nor the read limit.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

TransferOutcome ended(TransferEnd end) {
  TransferOutcome outcome;
  outcome.end = end;
  return outcome;
}

TransferOutcome failed(std::string text, bool timed_out = false) {
  TransferOutcome outcome = ended(TransferEnd::Failed);
  outcome.error_text = std::move(text);
  outcome.timed_out = timed_out;
  return outcome;
}

}  // namespace

TransferOutcome perform(const Transfer& transfer, ResponseHandler& handler) {
  detail::init_library();
  // A flag set beforehand ends the call before any handle is made, so nothing is sent.
  if (transfer.cancel && transfer.cancel->load()) return ended(TransferEnd::Cancelled);
  CurlPtr<CURL> curl(curl_easy_init());
  if (!curl) return failed("the HTTP client could not be created");
  // libcurl does not copy the header list, so this owner has to live until the transfer is over.
  const auto headers = header_list(transfer.headers);
  if (!headers) return failed("out of memory");
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  Attempt attempt(transfer, handler);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, transfer.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (transfer.pool != nullptr) set_pool(h, *transfer.pool);
  set_request(h, transfer);
  set_time_limits(h, transfer);
  set_callbacks(h, attempt);

  const CURLcode code = curl_easy_perform(h);
  // An abort from a callback also appears in `code` as an error, so the Attempt's flags come
  // first; otherwise a cancelled or stopped transfer would be reported as Failed. Cancellation
  // outranks the rest.
  if (attempt.cancelled()) return ended(TransferEnd::Cancelled);
  if (attempt.stopped()) return ended(TransferEnd::StoppedByHandler);
  if (attempt.read_timed_out()) return ended(TransferEnd::ReadStalled);
  if (attempt.redirected()) {
    TransferOutcome outcome = ended(TransferEnd::Redirected);
    outcome.location = attempt.location();
    return outcome;
  }
  if (code != CURLE_OK) {
    // libcurl does not fill the buffer for every error; the general text for the code stands in
    // when it is empty.
    std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    return failed(std::move(text), code == CURLE_OPERATION_TIMEDOUT);
  }
  // libcurl can succeed without a final head having been seen, and the handler then got nothing.
  if (!attempt.answered()) return ended(TransferEnd::NoAnswer);
  return ended(TransferEnd::Completed);
}

}  // namespace parlavo::http
