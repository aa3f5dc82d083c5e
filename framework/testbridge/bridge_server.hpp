#pragma once
// The network side of the loopback test bridge: one io thread answering HTTP
// on 127.0.0.1 and holding the pages' WebSockets. It knows nothing of the
// core: pages, control requests and socket messages go to the handlers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/protocol/http.hpp"
#include "runtime/error.hpp"

namespace parlavo::fw::testbridge {

// One page's WebSocket. send() is safe on any thread; frames go out in the
// order they were handed in, and are dropped once the socket has closed.
class PageSocket {
 public:
  virtual ~PageSocket() = default;
  virtual const std::string& label() const = 0;
  virtual const std::string& page_url() const = 0;
  virtual void send(std::string text) = 0;
  // Calls `done` on the connection's thread once every frame handed to send()
  // before this call is written out, or the socket has closed.
  virtual void when_sent(std::function<void()> done) = 0;
};

struct ControlRequest {
  std::string method;
  std::string path;  // without the query
  std::string body;
};
struct ControlAnswer {
  int status = 200;
  std::string body;  // JSON
};
// Called with the answer exactly once, from any thread.
using ControlReply = std::function<void(ControlAnswer)>;

struct BridgeServerHandlers {
  // All are called on the io thread.
  std::function<HttpResponse(const HttpRequest&)> serve_page;
  std::function<void(ControlRequest, ControlReply)> control;
  std::function<void(std::shared_ptr<PageSocket>)> socket_opened;
  std::function<void(const std::shared_ptr<PageSocket>&, std::string text)> socket_message;
  std::function<void(const std::shared_ptr<PageSocket>&)> socket_closed;
};

class BridgeServer {
 public:
  // Binds 127.0.0.1 on a free port; serves nothing until start().
  static Result<std::unique_ptr<BridgeServer>> bind(std::string token);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  const std::string& token() const;

  void start(BridgeServerHandlers handlers);
  // Closes the listener and every connection, then joins the io thread.
  void stop();

  struct Impl;  // also reached by the connections in the source file

 private:
  explicit BridgeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Compares in time independent of where the texts first differ.
bool same_token(std::string_view a, std::string_view b);

}  // namespace parlavo::fw::testbridge
