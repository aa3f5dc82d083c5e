/*
 * Stands in for a desktop host by serving pages over a local server and talking to them through
 * sockets. Server callbacks for sockets and control requests are posted to the main loop, where
 * the socket list and the call journal are changed; page requests are answered straight in the
 * callback, which is why the asset protocol has its own mutex. A page's call travels from its
 * socket to the call sink and its answer returns under the same id, while events are pushed to the
 * sockets carrying the target label.
 */
#include "framework/testbridge/bridge_host.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <condition_variable>

#include "framework/protocol/asset_protocol.hpp"
#include "framework/protocol/nonce.hpp"
#include "framework/protocol/page_protocol.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"

namespace parlavo::fw {

namespace {

using nlohmann::json;
using testbridge::ControlAnswer;
using testbridge::PageSocket;

std::shared_ptr<spdlog::logger> logger() { return log::get("parlavo_app_lib::framework::testbridge"); }

Result<std::string> make_token() {
  std::string token;
  for (int i = 0; i < 2; ++i) {
    auto part = random_u64();
    if (!part) return std::unexpected(part.error());
    // Each 64-bit number becomes 16 hex digits, padded with zeros, so the token always has 32
    // characters: 255 gives "00000000000000ff".
    token += fmt::format("{:016x}", *part);
  }
  return token;
}

// The page's reply: the same envelope the desktop host's script message
// returns, or a fault the page turns into an Error.
std::string reply_frame(std::uint64_t id, const Answer& answer) {
  std::string envelope;
  switch (answer.kind) {
    case Answer::Kind::Resolved:
      // The text is inserted as it stands, so it must already be valid JSON; quoting it here would
      // turn an object into a string.
      envelope = fmt::format(R"({{"ok":true,"value":{}}})", answer.text);
      break;
    case Answer::Kind::Rejected:
      envelope = fmt::format(R"({{"ok":false,"error":{}}})", answer.text);
      break;
    case Answer::Kind::TransportFault:
      // A fault is plain text, not JSON, so the library has to quote and escape it.
      envelope = json{{"ok", false}, {"fault", answer.text}}.dump();
      break;
  }
  // The envelope goes in as a string, so the page parses twice. Id 7 answered with 42 has the body
  // text {"ok":true,"value":42}.
  return json{{"t", "reply"}, {"id", id}, {"body", envelope}}.dump();
}

}  // namespace

Result<std::unique_ptr<BridgeHost>> BridgeHost::create(const AssetTable& assets, std::string policy) {
  auto token = make_token();
  if (!token) return std::unexpected(token.error());
  // Bound before the page protocol is built, because the origin and port that the protocol's
  // options need come from the bound server.
  auto server = testbridge::BridgeServer::bind(std::move(*token));
  if (!server) return std::unexpected(server.error());
  const auto origin = (*server)->origin();
  auto pages = std::make_shared<const PageProtocol>(
      assets, PageProtocolOptions{std::move(policy),
                                  LocalOrigins{{"ws://127.0.0.1:" + std::to_string((*server)->port())}, {origin}}});
  return std::unique_ptr<BridgeHost>(new BridgeHost(std::move(*server), std::move(pages)));
}

BridgeHost::BridgeHost(std::unique_ptr<testbridge::BridgeServer> server, std::shared_ptr<const PageProtocol> pages)
    : context_(g_main_context_new()),
      loop_(std::make_unique<MainLoop>(context_)),
      server_(std::move(server)),
      pages_(std::move(pages)) {
  testbridge::BridgeServerHandlers handlers;
  handlers.serve_page = [this, pages = pages_](const HttpRequest& request) {
    constexpr std::string_view prefix = "/__asset/";
    if (!request.path.starts_with(prefix)) return pages->serve(request);
    std::shared_ptr<const AssetProtocol> assets;
    {
      // The lock covers only the copy of the pointer. The request then holds its own reference, so
      // replacing the protocol meanwhile neither waits for it nor destroys what it uses.
      std::lock_guard lock(asset_mutex_);
      assets = assets_;
    }
    // Until set_asset_protocol has supplied one, asset requests get a 404.
    if (!assets) {
      HttpResponse missing;
      missing.status = 404;
      return missing;
    }
    HttpRequest inner = request;
    // One less than the prefix length keeps the slash: "/__asset/a.png" is cut at 8 and becomes
    // "/a.png".
    inner.path = request.path.substr(prefix.size() - 1);
    return assets->serve(inner);
  };
  handlers.control = [this](testbridge::ControlRequest request, testbridge::ControlReply reply) {
    // Moved to the main loop because control requests read and change state that belongs there.
    loop_->post_to_main([this, request = std::move(request), reply = std::move(reply)] { on_control(request, reply); });
  };
  handlers.socket_opened = [this](std::shared_ptr<PageSocket> socket) {
    loop_->post_to_main([this, socket = std::move(socket)] { sockets_.push_back(socket); });
  };
  handlers.socket_message = [this](const std::shared_ptr<PageSocket>& socket, std::string text) {
    loop_->post_to_main([this, socket, text = std::move(text)] { on_message(socket, text); });
  };
  handlers.socket_closed = [this](const std::shared_ptr<PageSocket>& socket) {
    loop_->post_to_main([this, socket] {
      std::erase(sockets_, socket);
      // Several sockets can share a label, for example when a reloaded page connects before its
      // old socket closes. The page counts as gone only when the last of them has closed.
      const auto still_open = std::ranges::any_of(sockets_, [&](const auto& s) { return s->label() == socket->label(); });
      if (!still_open && page_gone_sink_) page_gone_sink_(socket->label());
    });
  };
  // Started last, once the handlers are filled in, since they are moved into the server here.
  server_->start(std::move(handlers));
}

BridgeHost::~BridgeHost() {
  // The order matters: the server's handlers use the loop, so the server goes first, then the
  // loop, and last the context the loop was built on.
  server_->stop();
  sockets_.clear();
  server_.reset();
  loop_.reset();
  g_main_context_unref(context_);
}

void BridgeHost::set_asset_protocol(std::shared_ptr<const AssetProtocol> protocol) {
  std::lock_guard lock(asset_mutex_);
  assets_ = std::move(protocol);
}

std::string BridgeHost::url() const { return server_->origin() + "/"; }
const std::string& BridgeHost::token() const { return server_->token(); }

void BridgeHost::run(std::function<void()> on_started) {
  // Queued before the loop runs, so the callback is executed by the running loop and may use what
  // depends on it.
  loop_->post_to_main(std::move(on_started));
  loop_->run();
}

void BridgeHost::quit() { loop_->quit(); }

Status BridgeHost::create_window(const WindowOptions& options) {
  if (windows_.contains(options.label))
    return fail(fmt::format("a window labelled `{}` already exists", options.label));
  // A window here is just its recorded options; the label is its key, so a second one with the
  // same label is refused above.
  windows_.emplace(options.label, options);
  return {};
}

std::vector<std::string> BridgeHost::window_labels() {
  std::vector<std::string> out;
  for (const auto& [label, options] : windows_) out.push_back(label);
  return out;
}

std::optional<WindowGeometry> BridgeHost::window_geometry(std::string_view label) {
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  WindowGeometry geometry;
  // The size is the one asked for at creation. The position and the maximised flag keep their
  // defaults, as the record holds neither.
  geometry.bounds.width = static_cast<decltype(geometry.bounds.width)>(it->second.inner_size.width);
  geometry.bounds.height = static_cast<decltype(geometry.bounds.height)>(it->second.inner_size.height);
  return geometry;
}

bool BridgeHost::drain(std::chrono::milliseconds limit) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::size_t> left;  // set once the main thread has counted the sockets
  };
  // Shared with the callbacks because they may still run after a timed-out drain has returned and
  // its stack is gone.
  auto pending = std::make_shared<Pending>();
  // The sockets are counted on the main loop, so that loop has to keep running while the caller
  // waits below.
  loop_->post_to_main([this, pending] {
    std::lock_guard lock(pending->mutex);
    pending->left = sockets_.size();
    for (const auto& socket : sockets_) {
      socket->when_sent([pending] {
        std::lock_guard done_lock(pending->mutex);
        --*pending->left;
        pending->changed.notify_all();
      });
    }
    // Needed when there are no sockets: the count is then 0 at once and no callback would wake the
    // waiter.
    pending->changed.notify_all();
  });
  std::unique_lock lock(pending->mutex);
  // An unset count is not equal to 0, so the wait cannot end before the sockets were counted.
  // False means the limit passed first.
  return pending->changed.wait_for(lock, limit, [&] { return pending->left == std::size_t{0}; });
}

void BridgeHost::deliver_event(std::string_view label, PageEventDelivery delivery) {
  // The handler ids and the payload travel as strings holding JSON text, not as nested values.
  const auto frame = json{{"t", "deliver"},
                          {"ids", json(delivery.handler_ids).dump()},
                          {"name", delivery.name},
                          {"payload", delivery.payload.text}}
                         .dump();
  for (const auto& socket : sockets_) {
    // Each socket with the label gets the frame; with none connected the event is dropped, not
    // queued.
    if (socket->label() == label) socket->send(frame);
  }
}

void BridgeHost::on_message(const std::shared_ptr<PageSocket>& socket, const std::string& text) {
  // Without exceptions a parse error gives a discarded value, which is not an object and so falls
  // into the malformed branch.
  const auto frame = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!frame.is_object() || frame.value("t", "") != "call" || !frame.contains("id") ||
      !frame["id"].is_number_unsigned() || !frame.contains("body") || !frame["body"].is_string()) {
    logger()->warn("the bridge dropped a malformed frame from `{}`", socket->label());
    return;
  }
  const auto id = frame["id"].get<std::uint64_t>();
  // The journal of what pages called, for tests of what a page sends.
  const auto request = json::parse(frame["body"].get<std::string>(), nullptr, /*allow_exceptions=*/false);
  // A body that does not parse or has no command is left out of the journal, but the call is still
  // passed on to the sink.
  if (request.is_object() && request.contains("cmd")) {
    calls_.push_back({{"label", socket->label()}, {"cmd", request["cmd"]}, {"args", request.value("args", json::object())}});
  }
  // An answer may come after the page has gone. The weak pointer does not keep the socket alive,
  // and such a late answer is dropped.
  std::weak_ptr<PageSocket> weak = socket;
  auto sink = [weak, id](Answer answer) {
    if (auto open = weak.lock()) open->send(reply_frame(id, answer));
  };
  // The caller's label and address are taken from the socket, not from the frame, so a page cannot
  // name another window as the caller.
  PageCall call{CallerContext{socket->label(), socket->label(), true, socket->page_url()},
                frame["body"].get<std::string>(), Responder("", std::move(sink))};
  if (call_sink_) call_sink_(std::move(call));
}

std::string BridgeHost::state_json() const {
  auto windows = json::array();
  for (const auto& [label, options] : windows_) {
    windows.push_back({{"label", label},
                       {"title", options.title},
                       {"page", options.page},
                       {"visible", options.visible},
                       {"width", options.inner_size.width},
                       {"height", options.inner_size.height}});
  }
  auto pages = json::array();
  // One entry per socket, so a label appears twice while two sockets share it.
  for (const auto& socket : sockets_) pages.push_back(socket->label());
  return json{{"windows", windows}, {"pages", pages}, {"calls", calls_}}.dump();
}

void BridgeHost::on_control(const testbridge::ControlRequest& request, const testbridge::ControlReply& reply) {
  if (request.method == "GET" && request.path == "/__bridge/state") return reply({200, state_json()});
  if (request.method == "POST" && request.path == "/__bridge/quit") {
    // Answered before quitting, while the loop is still running.
    reply({200, "{}"});
    quit();
    return;
  }
  if (request.method == "POST" && request.path == "/__bridge/emit") {
    const auto body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    // A missing emit function gets the same 400 answer as a malformed body.
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string() || !emit_)
      return reply({400, R"({"error":"expected {target?, name, payload}"})"});
    std::optional<std::string> target;
    // A target that is absent or not a string leaves this empty, and the emit function receives no
    // target.
    if (body.contains("target") && body["target"].is_string()) target = body["target"].get<std::string>();
    // Without a payload the event carries JSON null, so its text is still valid JSON.
    const auto payload = body.contains("payload") ? body["payload"].dump() : std::string("null");
    const auto emitted = emit_(std::move(target), body["name"].get<std::string>(), RawJson{payload});
    if (!emitted) return reply({400, json{{"error", emitted.error().message}}.dump()});
    return reply({200, "{}"});
  }
  // A known path with the wrong method ends here too, such as GET on the quit path.
  reply({404, R"({"error":"unknown control request"})"});
}

}  // namespace parlavo::fw
