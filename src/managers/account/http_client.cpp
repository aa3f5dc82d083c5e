/*
 * Sends HTTP requests through libcurl, one easy handle per request, over a share object that holds
 * connections, DNS results and TLS sessions for the whole client. send builds the headers, sets
 * the limits and body, then blocks until the transfer ends, while callbacks collect the body and
 * watch the caller's cancel flag. The outcome is either an answer with its HTTP status or a
 * transport failure. HttpClientSlot builds the client on first use, and base_allowed judges base
 * addresses by scheme and host.
 */
#include "managers/account/http_client.hpp"

#include <curl/curl.h>

#include <array>

#include "runtime/loopback_address.hpp"

namespace parlavo::account {

// The connection pool shared by every request of the client.
class AccountHttpClient::Shared {
 public:
  Shared() : share_(curl_share_init()) {
    // A null share is kept rather than thrown about; usable() reports it.
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    // The callbacks get this pointer back as their last argument, so the object must stay at one
    // address while the share exists.
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() {
    // libcurl does not free a share that an easy handle still uses, so the client must outlive its
    // running sends.
    if (share_ != nullptr) curl_share_cleanup(share_);
  }
  CURLSH* handle() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->mutexes_[slot(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Shared*>(self)->mutexes_[slot(data)].unlock(); }
  // The three kinds of data shared above fall into different slots, so each has its own mutex; the
  // modulo keeps the index inside the array.
  static std::size_t slot(curl_lock_data data) { return static_cast<std::size_t>(data) % 8; }

  CURLSH* share_;
  std::array<std::mutex, 8> mutexes_;
};

namespace {

struct Collected {
  HttpAnswer answer;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* collected = static_cast<Collected*>(user);
  std::size_t bytes = size * count;
  // The body arrives in pieces, and one that would pass the limit is dropped whole: with
  // 16,777,000 bytes held, 216 more still fit and 217 end the transfer.
  if (collected->answer.body.size() + bytes > kMaxAnswerBytes) {
    collected->answer.body_too_large = true;
    return 0;  // stops the transfer
  }
  collected->answer.body.append(data, bytes);
  return bytes;
}

// Ends the transfer once the caller's flag is set; libcurl asks at least
// once a second, and on every bit of progress.
int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<bool>*>(user);
  return flag->load() ? 1 : 0;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

}  // namespace

AccountHttpClient::AccountHttpClient(HttpLimits limits) : limits_(limits), shared_(std::make_unique<Shared>()) {}
// Defined here because the header only declares Shared, and unique_ptr needs the complete type to
// delete it.
AccountHttpClient::~AccountHttpClient() = default;

bool AccountHttpClient::usable() const { return shared_->handle() != nullptr; }

std::expected<HttpAnswer, TransportFailure> AccountHttpClient::send(const HttpRequest& request) {
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return std::unexpected(TransportFailure{});
  CURL* h = easy.get();
  Collected collected;
  curl_slist* raw_headers = nullptr;
  for (const auto& header : request.headers) raw_headers = curl_slist_append(raw_headers, header.c_str());
  std::string authorization;
  if (request.bearer) {
    authorization = "Authorization: Bearer " + *request.bearer;
    raw_headers = curl_slist_append(raw_headers, authorization.c_str());
  }
  if (request.json_body) raw_headers = curl_slist_append(raw_headers, "Content-Type: application/json");
  std::string content_type;
  if (request.body && !request.content_type.empty()) {
    content_type = "Content-Type: " + request.content_type;
    raw_headers = curl_slist_append(raw_headers, content_type.c_str());
  }
  // libcurl would otherwise wait for a "100 Continue" on larger bodies.
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  // libcurl copies each header string but not the list itself, so the list has to live until the
  // transfer is over.
  std::unique_ptr<curl_slist, SlistFree> headers(raw_headers);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SHARE, shared_->handle());
  // Keeps libcurl from using signals for its timeouts, which would affect the whole multi-threaded
  // process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // The request's own limit replaces the default of 20,000 ms; libcurl takes zero as no limit.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.value_or(limits_.request).count()));
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(limits_.idle_pool.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(limits_.keep_alive.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(limits_.keep_alive.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &collected);
  // Changes only the method word sent; the options below decide whether a body goes with it.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.json_body) {
    // libcurl keeps this pointer without copying, so the request must stay unchanged until perform
    // returns. The explicit size spares it from measuring the text up to the first zero byte.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.json_body->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
  } else if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  if (request.cancel) {
    // A request cancelled beforehand ends here without connecting; the two values are timed_out
    // and cancelled.
    if (request.cancel->load()) return std::unexpected(TransportFailure{false, true});
    // The progress callback is called only while NOPROGRESS is 0.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &check_cancel);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, request.cancel.get());
  }

  CURLcode code = curl_easy_perform(h);
  // collect returning 0 surfaces as a write error. The flag marks it as an oversized body, which
  // is returned as an answer with its status and the part read so far.
  if (code == CURLE_WRITE_ERROR && collected.answer.body_too_large) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &collected.answer.status);
    return collected.answer;
  }
  // Failures other than a timeout or a cancel leave both flags false. HTTP error statuses do not
  // come this way: a 404 is an ordinary answer.
  if (code != CURLE_OK)
    return std::unexpected(TransportFailure{code == CURLE_OPERATION_TIMEDOUT, code == CURLE_ABORTED_BY_CALLBACK});
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &collected.answer.status);
  return collected.answer;
}

std::shared_ptr<AccountHttpClient> HttpClientSlot::get() {
  // Held during the build, so simultaneous first callers end up with one client.
  std::lock_guard lock(mutex_);
  if (!client_) {
    auto built = std::make_shared<AccountHttpClient>(limits_);
    // client_ stays empty here, so callers must handle null and a later call builds afresh.
    if (!built->usable()) return nullptr;
    client_ = std::move(built);
  }
  return client_;
}

bool base_allowed(const std::string& base, bool allow_loopback_http) {
  if (base.starts_with("https://")) return true;
  return allow_loopback_http && base.starts_with("http://") && is_loopback_clear_text(base);
}

}  // namespace parlavo::account
