/*
 * Runs a loopback HTTP and WebSocket server on a single io thread. bind() opens the listener,
 * start() stores the handlers and launches the thread, and stop() ends it. An accepted connection
 * becomes an HttpSession, which answers page requests through `serve_page`, passes `/__bridge/`
 * requests that carry the token to `control`, or gives its socket up to a WsSession. Sessions live
 * as long as a pending callback or an outside holder refers to them, and change their state on the
 * io thread alone. Calls from other threads get there through Lifeline, which drops them once
 * stop() has begun.
 */
#include "framework/testbridge/bridge_server.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "framework/protocol/percent.hpp"
#include "runtime/log.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::fw::testbridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Every answer names the bridge with this text, and the release check looks
// for it: no shipped binary may hold it.
constexpr const char* kMarker = "PARLAVO-TEST-BRIDGE";

std::shared_ptr<spdlog::logger> logger() { return log::get("parlavo_app_lib::framework::testbridge"); }

// The value of `key` in a query text, percent-decoded; empty when absent.
std::string query_value(std::string_view query, std::string_view key) {
  // The first matching pair wins. For `label` in "token=abc&label=main", the pair "token=abc" does
  // not match, ten characters are dropped, and "label=main" gives "main".
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    // A key without `=` needs its own case: npos + 1 wraps to 0, and the key itself would come
    // back as the value.
    if (pair.substr(0, eq) == key) return eq == std::string_view::npos ? "" : percent_decode_lenient(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

}  // namespace

bool same_token(std::string_view a, std::string_view b) {
  // The length has to count by itself: the shorter text is padded with zeros below, so "a" and "a"
  // followed by a NUL byte would otherwise compare equal.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const auto n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    // Bits are only ever added, so one difference anywhere survives to the end without leaving the
    // loop early.
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

// Whether work may still be handed to the io thread; cleared by stop().
struct Lifeline {
  std::mutex mutex;
  bool running = true;
  template <class Executor, class Fn>
  void post(const Executor& executor, Fn fn) {
    // Held across the post as well as the check: stop() clears `running` under the same mutex, so
    // no work can be posted after it has done so.
    std::lock_guard lock(mutex);
    if (running) asio::post(executor, std::move(fn));
  }
};

struct BridgeServer::Impl {
  // Declared before the acceptor, which is built on it and must be destroyed first. The hint of 1
  // says that a single thread runs it.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::string token;
  std::uint16_t port = 0;
  BridgeServerHandlers handlers;
  // Shared with sessions and control replies, since those may be held elsewhere after the server
  // is gone and must still find the flag.
  std::shared_ptr<Lifeline> lifeline = std::make_shared<Lifeline>();
  NamedThread thread;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  void accept();
};

namespace {

// A page's connection after the upgrade. One read is pending at a time, and one write, whose
// completion starts the next.
class WsSession final : public PageSocket, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, BridgeServer::Impl& server, std::string label, std::string url)
      : ws_(std::move(socket)), server_(server), lifeline_(server.lifeline), label_(std::move(label)),
        url_(std::move(url)) {}

  const std::string& label() const override { return label_; }
  const std::string& page_url() const override { return url_; }

  void send(std::string text) override {
    lifeline_->post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      if (self->closed_) return;
      self->queue_.push_back(std::move(text));
      ++self->queued_;
      // A size of 1 means nothing was being written. Otherwise the completion of the write in
      // progress picks this frame up, as a WebSocket stream allows only one write at a time.
      if (self->queue_.size() == 1) self->write_next();
    });
  }

  void when_sent(std::function<void()> done) override {
    lifeline_->post(ws_.get_executor(), [self = shared_from_this(), done = std::move(done)]() mutable {
      // `queued_` is read here, after the sends posted earlier have run. With 3 frames queued and
      // 1 written, `done` waits until `written_` reaches 3. After stop() the post is dropped and
      // `done` is not called.
      self->waiting_.emplace_back(self->queued_, std::move(done));
      self->notify_sent();
    });
  }

  void accept(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // Reported before the first read, so the handler knows the socket before any message from
      // it. A failed handshake reports neither opening nor closing.
      self->server_.handlers.socket_opened(self);
      self->read();
    });
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->close();
        return;
      }
      auto text = beast::buffers_to_string(self->buffer_.data());
      // Without this the next message would be appended to this one.
      self->buffer_.consume(self->buffer_.size());
      self->server_.handlers.socket_message(self, std::move(text));
      self->read();
    });
  }

  void write_next() {
    ws_.text(true);
    // The buffer points into the front element, which must stay put until the write completes;
    // push_back on a deque does not move it.
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->close();
        return;
      }
      self->queue_.pop_front();
      ++self->written_;
      self->notify_sent();
      if (!self->queue_.empty()) self->write_next();
    });
  }

  void notify_sent() {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (closed_ || written_ >= it->first) {
        // Taken out of the list before it is called, so it runs once and the iterator is already
        // valid for the next entry.
        auto done = std::move(it->second);
        it = waiting_.erase(it);
        done();
      } else {
        ++it;
      }
    }
  }

  void close() {
    // A read and a write can both fail on one connection; only the first failure reports the
    // closing.
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    notify_sent();
    server_.handlers.socket_closed(shared_from_this());
  }

  websocket::stream<beast::tcp_stream> ws_;
  BridgeServer::Impl& server_;
  std::shared_ptr<Lifeline> lifeline_;
  std::string label_, url_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::uint64_t queued_ = 0;   // frames handed to send() so far
  std::uint64_t written_ = 0;  // of them written out
  std::vector<std::pair<std::uint64_t, std::function<void()>>> waiting_;  // when_sent(), by frame count
  bool closed_ = false;
};

// One HTTP connection, handling one request at a time: the next read starts only after the answer
// is written, so `request_` still describes the request being answered.
class HttpSession final : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, BridgeServer::Impl& server) : stream_(std::move(socket)), server_(server) {}

  void read() {
    // Starts clean so that no header of the previous request carries over. `buffer_` is kept, as
    // it may already hold the beginning of the next request.
    request_ = {};
    http::async_read(stream_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->on_request();
    });
  }

 private:
  void on_request() {
    const std::string target(request_.target());
    const auto question = target.find('?');
    const auto path = target.substr(0, question);
    const std::string_view query = question == std::string::npos ? "" : std::string_view(target).substr(question + 1);
    if (path.starts_with("/__bridge/")) {
      if (!same_token(query_value(query, "token"), server_.token)) {
        logger()->warn("the bridge refused {} without its token", path);
        return answer({403, R"({"error":"token"})"});
      }
      if (path == "/__bridge/ws") return upgrade(query_value(query, "label"));
      // The handler may answer later and from another thread; `self` keeps the connection alive
      // until then, and the post brings the answer back to the io thread.
      auto reply = [self = shared_from_this(), lifeline = server_.lifeline](ControlAnswer answer) {
        lifeline->post(self->stream_.get_executor(), [self, answer = std::move(answer)] { self->answer(answer); });
      };
      server_.handlers.control(ControlRequest{std::string(request_.method_string()), path, request_.body()},
                               std::move(reply));
      return;
    }
    HttpRequest page;
    page.method = std::string(request_.method_string());
    // The query stays in the path here, unlike in a ControlRequest.
    page.path = target;
    for (const auto& field : request_) page.headers.emplace_back(field.name_string(), field.value());
    const auto response = server_.handlers.serve_page(page);
    auto body = read_body(response);
    auto out = std::make_shared<http::response<http::string_body>>();
    out->version(request_.version());
    out->result(static_cast<unsigned>(body ? response.status : 500));
    if (!response.mime.empty()) out->set(http::field::content_type, response.mime);
    for (const auto& [name, value] : response.headers) out->set(name, value);
    // Set after the response's own headers so that these two values replace any of the same name.
    out->set(http::field::cache_control, "no-store");
    out->set(http::field::server, kMarker);
    out->body() = body ? std::move(*body) : std::string();
    out->keep_alive(request_.keep_alive());
    out->prepare_payload();
    write(std::move(out));
  }

  void upgrade(const std::string& label) {
    const auto origin = request_[http::field::origin];
    // Browsers send the page's origin with the handshake, so only a page served from this very
    // address and port gets through, and it must name its window.
    if (!websocket::is_upgrade(request_) || origin != server_.origin() || label.empty()) {
      logger()->warn("the bridge refused a WebSocket from origin `{}` as `{}`", std::string(origin), label);
      return answer({403, R"({"error":"origin"})"});
    }
    std::string url(request_[http::field::origin]);
    // The socket moves to the new session. This one starts nothing further and goes away when its
    // callback returns.
    auto session = std::make_shared<WsSession>(stream_.release_socket(), server_, label, url + "/");
    session->accept(std::move(request_));
  }

  void answer(const ControlAnswer& answer) {
    auto out = std::make_shared<http::response<http::string_body>>();
    out->version(request_.version());
    out->result(static_cast<unsigned>(answer.status));
    out->set(http::field::content_type, "application/json");
    out->set(http::field::server, kMarker);
    out->body() = answer.body;
    out->keep_alive(request_.keep_alive());
    out->prepare_payload();
    write(std::move(out));
  }

  void write(std::shared_ptr<http::response<http::string_body>> response) {
    // The write refers to the response without owning it, so the callback holds it until the write
    // is done.
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (!response->keep_alive()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->read();
    });
  }

  beast::tcp_stream stream_;
  BridgeServer::Impl& server_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
};

}  // namespace

void BridgeServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec != asio::error::operation_aborted) logger()->warn("bridge accept failed: {}", ec.message());
      if (!acceptor.is_open()) return;
    } else {
      std::make_shared<HttpSession>(std::move(socket), *this)->read();
    }
    accept();
  });
}

BridgeServer::BridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BridgeServer::~BridgeServer() { stop(); }

Result<std::unique_ptr<BridgeServer>> BridgeServer::bind(std::string token) {
  auto impl = std::make_unique<Impl>();
  impl->token = std::move(token);
  beast::error_code ec;
  // Port 0 lets the system pick a free one; the number is read back once the listener is open.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("the test bridge could not listen on 127.0.0.1: " + ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

std::uint16_t BridgeServer::port() const { return impl_->port; }
std::string BridgeServer::origin() const { return impl_->origin(); }
const std::string& BridgeServer::token() const { return impl_->token; }

void BridgeServer::start(BridgeServerHandlers handlers) {
  // The handlers must be in place before the thread starts, because it reads them without a lock.
  // The accept comes before run() too, which would return at once if nothing were pending.
  impl_->handlers = std::move(handlers);
  impl_->accept();
  impl_->thread = NamedThread("test-bridge", [impl = impl_.get()] { impl->io.run(); });
}

void BridgeServer::stop() {
  if (!impl_) return;
  {
    // Posting is shut off first, then the loop is stopped and joined, and the acceptor is closed
    // when no other thread uses it. Callbacks still queued do not run, so `socket_closed` is not
    // reported for open pages. Must not be called on the io thread, which cannot join itself; a
    // second call, as from the destructor, finds nothing left to join.
    std::lock_guard lock(impl_->lifeline->mutex);
    impl_->lifeline->running = false;
  }
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

}  // namespace parlavo::fw::testbridge
