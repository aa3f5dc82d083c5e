/*
 * Streams a dictation's audio to the service over a WebSocket while it is being spoken and fetches
 * the final text at the end. `start` hooks a channel to the live feed and launches a thread that
 * runs `pump`: connect, start message, audio blocks, stop message, wait for the final message.
 * `finish` detaches the feed and waits for the outcome, while `abandon` drops the stream. The
 * asynchronous socket work runs as blocking steps through `Task::run`, so the task's thread alone
 * touches the socket, and other threads stop it through `Task::abort`.
 */
#include "hosted/stream_client.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <functional>
#include <thread>

#include "hosted/strict_json.hpp"
#include "hosted/transcribe_client.hpp"
#include "runtime/log.hpp"
#include "runtime/named_thread.hpp"
#include "text/unicode.hpp"

namespace parlavo::hosted::stream_client {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kLabel = "streamed recognition";

std::shared_ptr<spdlog::logger> logger() { return log::get("parlavo_app_lib::stream_client"); }

long whole_ms(Clock::SteadyTime::duration duration) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

struct Url {
  bool tls = false;
  std::string host;
  std::string port;
  std::string host_header;
  std::string target;
};

// Splits a ws or wss address into the parts the connection steps need. `host` loses the brackets
// of an IPv6 address for the resolver, while `host_header` keeps the authority as written, port
// included. User info (an '@'), an empty host and an empty port after a colon are rejected.
std::optional<Url> parse_ws_url(std::string_view url) {
  Url out;
  if (url.starts_with("wss://")) {
    out.tls = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  out.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  out.host_header = std::string(authority);
  std::size_t colon = std::string_view::npos;
  // An IPv6 host has colons of its own, so the port separator is accepted only directly behind the
  // closing bracket.
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      colon = close + 1;
    }
  } else {
    colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
  }
  // Without a colon the scheme decides: 443 for wss, 80 for ws. With "host:8080" the port is
  // "8080".
  out.port = colon == std::string_view::npos ? (out.tls ? "443" : "80") : std::string(authority.substr(colon + 1));
  if (out.host.empty() || out.port.empty()) return std::nullopt;
  return out;
}

}  // namespace

// `elapsed` is taken when the stream ends, so `finish` can report when it failed even if it asks
// much later.
struct StreamClient::Outcome {
  std::expected<StreamFinal, HostedError> result;
  Clock::SteadyTime::duration elapsed;
};

// One stream task: its own event loop, run only by the task's thread, and
// the abort that any thread may ask for.
struct StreamClient::Task {
  net::io_context ioc;
  std::atomic<bool> aborted{false};
  std::function<void()> close_socket;  // touched only on the task's thread

  // The flag is set first, so a step that completes afterwards reports the abort even when no
  // socket exists yet to be closed, as during name resolution. Closing is posted to the loop
  // because the socket belongs to the task's thread. If that thread is outside the loop, waiting
  // for audio, `pump` sees the flag instead.
  void abort() {
    aborted.store(true);
    net::post(ioc, [this] {
      if (close_socket) close_socket();
    });
  }

  // Starts one asynchronous operation and runs the loop until it completes.
  template <class Start>
  beast::error_code run(Start start) {
    beast::error_code result = net::error::operation_aborted;
    bool done = false;
    start([&](beast::error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    // A loop that ran out of work is stopped and would run nothing more, so it is restarted before
    // each operation.
    ioc.restart();
    while (!done && ioc.run_one() > 0) {
    }
    if (!done) return net::error::operation_aborted;
    // An abort outranks the operation's own result: a write that succeeded just as the abort came
    // in still ends the stream.
    return aborted.load() ? beast::error_code(net::error::operation_aborted) : result;
  }
};

namespace {

class Connection {
 public:
  virtual ~Connection() = default;
  virtual beast::error_code write(bool text, const std::string& bytes) = 0;
  // One message; `timed_out` when the deadline passed first.
  virtual beast::error_code read(beast::flat_buffer& buffer, bool& text, Clock::SteadyTime deadline,
                                 bool& timed_out) = 0;
};

template <class Stream>
class WsConnection final : public Connection {
 public:
  template <class... Args>
  WsConnection(StreamClient::Task& task, Args&&... args) : task_(task), ws_(std::forward<Args>(args)...) {
    // Lets `abort` reach this socket. Closing it makes the pending operation complete with an
    // error, which is what gets `run` to return. The destructor clears the hook, as it holds a
    // pointer to this object.
    task_.close_socket = [this] {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
    };
  }
  ~WsConnection() override { task_.close_socket = nullptr; }

  websocket::stream<Stream>& ws() { return ws_; }

  beast::error_code write(bool text, const std::string& bytes) override {
    // The flag sets the kind of the next message: control messages go as text, audio as binary.
    // `bytes` need only live for this call, because `run` waits for the write to complete.
    ws_.text(text);
    return task_.run([&](auto handler) { ws_.async_write(net::buffer(bytes), handler); });
  }

  beast::error_code read(beast::flat_buffer& buffer, bool& text, Clock::SteadyTime deadline,
                         bool& timed_out) override {
    net::steady_timer timer(task_.ioc);
    timer.expires_at(std::chrono::steady_clock::now() + (deadline - std::chrono::steady_clock::now()));
    // Closing the socket is how the deadline ends the read; `timed_out` then tells the caller that
    // the resulting error came from the timer.
    timer.async_wait([&](beast::error_code ec) {
      if (ec) return;
      timed_out = true;
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
    });
    auto ec = task_.run([&](auto handler) { ws_.async_read(buffer, handler); });
    // The timer's handler refers to locals of this function. Cancelling only queues it, so the
    // loop is restarted and polled to run it before they go out of scope.
    timer.cancel();
    task_.ioc.restart();
    task_.ioc.poll();
    text = ws_.got_text();
    return ec;
  }

 private:
  StreamClient::Task& task_;
  websocket::stream<Stream> ws_;
};

template <class Stream>
std::expected<std::unique_ptr<Connection>, HostedError> handshake(StreamClient::Task& task,
                                                                  std::unique_ptr<WsConnection<Stream>> connection,
                                                                  const Url& url, const std::string& token) {
  auto& ws = connection->ws();
  ws.read_message_max(kMaxMessageBytes);
  // The decorator is called while the upgrade request is built, so it must be set before the
  // handshake. It holds its own copy of the token because the stream stores it.
  ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& request) {
    request.erase(http::field::user_agent);
    request.set(http::field::authorization, "Bearer " + token);
  }));
  websocket::response_type response;
  auto ec = task.run([&](auto handler) { ws.async_handshake(response, url.host_header, url.target, handler); });
  if (ec) {
    // When the service answers without upgrading, its HTTP status is translated, so that `pump`
    // can tell a refused token from a service out of reach.
    if (ec == websocket::error::upgrade_declined || response.result_int() != 0) {
      if (response.result_int() != 101) return std::unexpected(kind_of_status(response.result_int()));
    }
    return std::unexpected(HostedError::unreachable);
  }
  return std::unique_ptr<Connection>(std::move(connection));
}

// Every message goes out at once. With Nagle's rule the small stop message,
// written right behind the last audio block, waited for the service's
// delayed acknowledgement of that block (up to 200 ms on Linux) before it
// left; nothing is gained by coalescing here, as each block is one message.
void send_without_delay(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
}

// Goes from name resolution through TCP, TLS for wss, and the WebSocket upgrade. Token and address
// are checked before any network use, and the token itself is sent only with the upgrade. Failures
// before the upgrade are all reported as unreachable.
std::expected<std::unique_ptr<Connection>, HostedError> connect(StreamClient::Task& task, const std::string& address,
                                                                const std::string& token) {
  if (!header_value_ok(token)) return std::unexpected(HostedError::unreachable);
  auto url = parse_ws_url(address);
  if (!url || !clear_text_allowed(address)) return std::unexpected(HostedError::unreachable);
  tcp::resolver resolver(task.ioc);
  tcp::resolver::results_type endpoints;
  auto ec = task.run([&](auto handler) {
    // `handler` is copied because the outer lambda returns before the resolver is done. The
    // endpoints are stored before it is called, since its call is what marks the step complete.
    resolver.async_resolve(url->host, url->port, [&, handler](beast::error_code e, tcp::resolver::results_type r) mutable {
      endpoints = std::move(r);
      handler(e);
    });
  });
  if (ec) return std::unexpected(HostedError::unreachable);

  if (!url->tls) {
    auto connection = std::make_unique<WsConnection<beast::tcp_stream>>(task, task.ioc);
    ec = task.run(
        [&](auto handler) { beast::get_lowest_layer(connection->ws()).async_connect(endpoints, handler); });
    if (ec) return std::unexpected(HostedError::unreachable);
    send_without_delay(beast::get_lowest_layer(connection->ws()));
    return handshake(task, std::move(connection), *url, token);
  }

  // Built once on first use and shared by all later streams; the system's certificate store is
  // loaded and a peer certificate is demanded.
  static net::ssl::context tls_context = [] {
    net::ssl::context context(net::ssl::context::tls_client);
    context.set_default_verify_paths();
    context.set_verify_mode(net::ssl::verify_peer);
    return context;
  }();
  auto connection = std::make_unique<WsConnection<beast::ssl_stream<beast::tcp_stream>>>(task, task.ioc, tls_context);
  auto& tls = connection->ws().next_layer();
  // The server name must be set before the TLS handshake, as a server with several names uses it
  // to choose its certificate. The callback below then checks that certificate against the same
  // host.
  if (!SSL_set_tlsext_host_name(tls.native_handle(), url->host.c_str())) return std::unexpected(HostedError::unreachable);
  tls.set_verify_callback(net::ssl::host_name_verification(url->host));
  ec = task.run([&](auto handler) { beast::get_lowest_layer(connection->ws()).async_connect(endpoints, handler); });
  if (ec) return std::unexpected(HostedError::unreachable);
  send_without_delay(beast::get_lowest_layer(connection->ws()));
  // TLS is finished before the upgrade request, so the bearer token travels encrypted.
  ec = task.run([&](auto handler) { tls.async_handshake(net::ssl::stream_base::client, handler); });
  if (ec) return std::unexpected(HostedError::unreachable);
  return handshake(task, std::move(connection), *url, token);
}

// Runs the whole stream on the task's thread and returns the final message or the first error. The
// order is fixed by the exchange: start message, audio until the channel is disconnected, stop
// message, then reading.
std::expected<StreamFinal, HostedError> pump(const ServiceContext& context, const Timings& timings,
                                             StreamClient::Task& task, const std::optional<std::string>& language,
                                             audio_toolkit::Receiver<std::vector<float>>& audio) {
  const std::string address = stream_url(context.account->api_base());
  auto token = access_token(*context.account);
  if (!token) return std::unexpected(token.error());
  auto connection = connect(task, address, *token);
  // Only a refused token earns a second connection, and only once; an aborted task does not spend
  // a renewal.
  if (!connection && connection.error() == HostedError::unauthorized && !task.aborted.load()) {
    auto renewed = renew_token_once(*context.account, *token, kLabel);
    if (!renewed) return std::unexpected(renewed.error());
    connection = connect(task, address, *renewed);
  }
  if (!connection) return std::unexpected(connection.error());
  auto& ws = **connection;
  if (ws.write(true, start_message(language))) return std::unexpected(HostedError::unreachable);

  std::uint64_t total = 0;
  while (true) {
    if (task.aborted.load()) return std::unexpected(HostedError::unreachable);
    // The short wait bounds how long an abort goes unnoticed while no audio arrives; a mere
    // timeout goes round the loop again.
    auto got = audio.recv_for(std::chrono::milliseconds(200));
    if (!got) {
      if (got.error == audio_toolkit::RecvError::Disconnected) break;
      continue;
    }
    // Counted before sending, so the block that would pass the limit is not sent and the stream
    // ends with audio_too_long.
    total += got.value->size();
    if (total > kMaxSamples) return std::unexpected(HostedError::audio_too_long);
    if (ws.write(false, pcm_bytes(*got.value))) return std::unexpected(HostedError::unreachable);
  }
  if (ws.write(true, R"({"type":"stop"})")) return std::unexpected(HostedError::unreachable);

  // Fixed once for all messages: other messages arriving before the final one do not extend the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + timings.final_wait;
  while (true) {
    beast::flat_buffer buffer;
    bool text = false, timed_out = false;
    auto ec = ws.read(buffer, text, deadline, timed_out);
    // Tested before `ec`, because the timer closes the socket and so leaves an error there too,
    // which would hide the timeout as unreachable.
    if (timed_out) return std::unexpected(HostedError::timed_out);
    if (ec) return std::unexpected(HostedError::unreachable);
    if (!text) continue;
    auto final = parse_wire(beast::buffers_to_string(buffer.data()));
    // Anything that is not a well-formed final message is passed over, and reading goes on until
    // the deadline.
    if (!final) continue;
    if (text::trim(final->text).empty()) return std::unexpected(HostedError::empty);
    return *final;
  }
}

}  // namespace

// Trailing slashes are dropped first to avoid a double slash. https becomes wss and http becomes
// ws; another scheme is kept, and `connect` refuses it unless it is already ws or wss.
std::string stream_url(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  constexpr std::string_view kPath = "/v1/transcribe-stream";
  auto separator = base.find("://");
  if (separator == std::string_view::npos) return std::string(base) + std::string(kPath);
  auto scheme = base.substr(0, separator);
  auto rest = base.substr(separator + 3);
  if (scheme == "https") return "wss://" + std::string(rest) + std::string(kPath);
  if (scheme == "http") return "ws://" + std::string(rest) + std::string(kPath);
  return std::string(base) + std::string(kPath);
}

// Gives a value only for a message of type "final". A missing text leaves it empty, which `pump`
// reports as an error of its own, while a text of another type rejects the message.
std::optional<StreamFinal> parse_wire(std::string_view message) {
  auto document = parse_strict(message);
  if (!document || !document->is_object()) return std::nullopt;
  auto type = document->find("type");
  if (type == document->end() || !type->is_string()) return std::nullopt;
  StreamFinal final;
  auto text = document->find("text");
  if (text != document->end()) {
    if (!text->is_string()) return std::nullopt;
    final.text = text->get<std::string>();
  }
  auto id = optional_string(*document, "dictation_id");
  auto language = optional_string(*document, "detected_language");
  if (!id.ok || !language.ok) return std::nullopt;
  if (type->get<std::string>() != "final") return std::nullopt;
  final.dictation_id = std::move(id.value);
  final.detected_language = std::move(language.value);
  auto tail = document->find("quiet_tail_ms");
  if (tail != document->end()) final.quiet_tail_ms = as_unsigned(*tail);
  return final;
}

std::string pcm_bytes(const std::vector<float>& block) {
  std::string bytes;
  bytes.reserve(block.size() * 2);
  for (float sample : block) {
    // Low byte first. The unsigned type keeps the shift free of sign bits: a sample of -2 is
    // 0xFFFE and becomes the bytes FE FF.
    auto value = static_cast<std::uint16_t>(transcribe_client::to_pcm16(sample));
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
  }
  return bytes;
}

// Accepts exactly two lower-case ASCII letters: "en" passes, while "auto" and "EN" give no
// language.
std::optional<std::string> language_for(std::string_view selected) {
  if (selected.size() == 2 && selected[0] >= 'a' && selected[0] <= 'z' && selected[1] >= 'a' && selected[1] <= 'z')
    return std::string(selected);
  return std::nullopt;
}

std::string start_message(const std::optional<std::string>& language) {
  if (!language) return R"({"type":"start"})";
  // The language is inserted without JSON escaping, so it must contain no quote, backslash or
  // control character; what `language_for` returns meets this.
  return R"({"type":"start","language":")" + *language + R"("})";
}

StreamClient::StreamClient(ServiceContext context, Timings timings)
    : context_(std::move(context)), timings_(timings) {}

// How long a going client waits for its stream threads: an abandoned
// stream ends at its next step, bounded by the request limits.
constexpr std::chrono::seconds kThreadEndWait{10};

// Abandons the active stream, then waits for the count of running threads to reach zero, but no
// longer than the limit. Threads that reported their end are joined first, so only the stuck ones
// are left to detach.
StreamClient::~StreamClient() {
  abandon();
  {
    std::unique_lock lock(running_->mutex);
    running_->ended.wait_for(lock, kThreadEndWait, [this] { return running_->count == 0; });
  }
  join_returned();
  // A stream still stuck past the wait is left to end by itself; its body
  // shares ownership of all it touches.
  for (auto& thread : threads_) thread.detach();
}

// Joins just the threads that listed their id as their last act, so each join is short. The list
// is swapped out under the lock and the joining happens outside it.
void StreamClient::join_returned() {
  std::vector<std::thread::id> returned;
  {
    std::lock_guard lock(running_->mutex);
    returned.swap(running_->returned);
  }
  std::erase_if(threads_, [&](NamedThread& thread) {
    if (std::ranges::find(returned, thread.id()) == returned.end()) return false;
    thread.join();
    return true;
  });
}

// Empties `active_` under the lock, so of `finish` and `abandon` only one gets a given stream and
// settles it.
std::optional<StreamClient::ActiveStream> StreamClient::take() {
  std::lock_guard lock(mutex_);
  std::optional<ActiveStream> record;
  record.swap(active_);
  return record;
}

void StreamClient::start(std::shared_ptr<transcription::LiveFeed> feed, std::optional<std::string> language) {
  abandon();
  auto [sender, receiver] = audio_toolkit::make_channel<std::vector<float>>();
  feed->attach_hosted(std::move(sender));
  std::promise<std::shared_ptr<Outcome>> promise;
  auto result = promise.get_future().share();
  auto task = std::make_shared<Task>();
  const auto started = context_.clock->now();
  join_returned();
  {
    // Raised before the thread exists, because a stream that fails at once may lower the count
    // before `start` goes on.
    std::lock_guard lock(running_->mutex);
    ++running_->count;
  }
  // A thread that cannot start leaves the count as it was.
  struct Uncount {
    std::shared_ptr<Running> running;
    bool armed = true;
    ~Uncount() {
      if (!armed) return;
      std::lock_guard lock(running->mutex);
      if (--running->count == 0) running->ended.notify_all();
    }
  } uncount{running_};
  threads_.emplace_back("hosted stream", [context = context_, timings = timings_, task, language = std::move(language),
                                          audio = std::move(receiver), promise = std::move(promise), started,
                                          running = running_]() mutable {
    auto result = pump(context, timings, *task, language, audio);
    // Lets go of the receiving end before the outcome is published.
    audio = {};
    // An aborted task sends no outcome.
    if (!task->aborted.load()) {
      promise.set_value(std::make_shared<Outcome>(Outcome{std::move(result), context.clock->now() - started}));
    }
    std::lock_guard lock(running->mutex);
    running->returned.push_back(std::this_thread::get_id());
    if (--running->count == 0) running->ended.notify_all();
  });
  // The thread is running and now lowers the count itself; a second decrement here would end the
  // destructor's wait too early.
  uncount.armed = false;
  std::lock_guard lock(mutex_);
  active_ = ActiveStream{std::move(result), std::move(feed), std::move(task), started};
}

// Gives the final text, or nothing both when no stream was active and when it failed. A failure is
// logged and counted here.
std::optional<StreamFinal> StreamClient::finish() {
  auto record = take();
  if (!record) return std::nullopt;
  // Detached before the wait, since `pump` sends the stop message only after the channel has been
  // disconnected.
  record->feed->detach_hosted();
  HostedError kind = HostedError::timed_out;
  std::optional<Clock::SteadyTime::duration> ran;
  if (record->result.wait_for(timings_.finish_wait) == std::future_status::ready) {
    try {
      auto outcome = record->result.get();
      if (outcome->result) {
        logger()->debug("streamed recognition succeeded in {}ms: {} chars", whole_ms(context_.clock->now() - record->started),
                        text::char_count(outcome->result->text));
        return std::move(outcome->result.value());
      }
      kind = outcome->result.error();
      ran = outcome->elapsed;
    } catch (const std::future_error&) {
      kind = HostedError::unreachable;
    }
  }
  // After a timeout the thread may still be reading; the abort ends that instead of leaving it to
  // its own deadline.
  record->task->abort();
  const auto since = context_.clock->now() - record->started;
  logger()->warn(
      "streamed recognition failed after {}ms of a {}ms dictation ({}); the recording takes the usual way instead",
      whole_ms(ran.value_or(since)), whole_ms(since), label(kind));
  context_.failures->record(kStreamFailed);
  return std::nullopt;
}

// Does not wait for the thread, which `join_returned` collects later, and records no failure, as
// the stream was given up on purpose.
void StreamClient::abandon() {
  auto record = take();
  if (!record) return;
  record->feed->detach_hosted();
  record->task->abort();
  logger()->debug("streamed recognition abandoned after {}ms", whole_ms(context_.clock->now() - record->started));
}

}  // namespace parlavo::hosted::stream_client
