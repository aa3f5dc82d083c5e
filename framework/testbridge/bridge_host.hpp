#pragma once
// A host whose windows are pages in a browser reached over loopback: the
// embedded front end is served over HTTP on 127.0.0.1, and each page's
// WebSocket (opened with the token and the label of the window it plays)
// carries its calls to the core and the events back. Test builds only.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/host.hpp"
#include "framework/protocol/asset_table.hpp"
#include "framework/testbridge/bridge_server.hpp"
#include "runtime/json.hpp"

typedef struct _GMainContext GMainContext;

namespace parlavo::fw {

class AssetProtocol;
class PageProtocol;

class BridgeHost final : public Host {
 public:
  // `assets` must outlive the host. `policy` is the configured
  // content-security policy; the bridge's own origins are added to it.
  static Result<std::unique_ptr<BridgeHost>> create(const AssetTable& assets, std::string policy);
  ~BridgeHost() override;

  // "http://127.0.0.1:<port>/" and the token the WebSocket and control
  // endpoints need.
  std::string url() const;
  const std::string& token() const;

  // Main thread: what `POST /__bridge/emit` does with `{target?, name, payload}`.
  using EmitFn = std::function<Status(std::optional<std::string> target, std::string name, RawJson payload)>;
  void set_emit(EmitFn emit) { emit_ = std::move(emit); }

  // Serves `GET /__asset/<encoded absolute path>` (the page side's asset
  // addresses) through `protocol`; unset, those answer 404. Any thread.
  void set_asset_protocol(std::shared_ptr<const AssetProtocol> protocol);

  MainLoop& loop() override { return *loop_; }
  void run(std::function<void()> on_started) override;
  void quit() override;
  // Waits, at most `limit`, until the frames handed to the pages so far (the
  // main thread's pending deliveries included) are written out: a process
  // about to exec would lose what is still queued. Not on the main thread.
  bool drain(std::chrono::milliseconds limit);
  void set_call_sink(std::function<void(PageCall)> sink) override { call_sink_ = std::move(sink); }
  void set_window_event_sink(std::function<void(const WindowEvent&)> sink) override {
    window_event_sink_ = std::move(sink);
  }
  void set_page_gone_sink(std::function<void(std::string_view)> sink) override { page_gone_sink_ = std::move(sink); }
  Status create_window(const WindowOptions& options) override;
  std::vector<std::string> window_labels() override;
  std::optional<WindowGeometry> window_geometry(std::string_view label) override;
  void deliver_event(std::string_view label, PageEventDelivery delivery) override;

 private:
  BridgeHost(std::unique_ptr<testbridge::BridgeServer> server, std::shared_ptr<const PageProtocol> pages);
  // Main thread.
  void on_message(const std::shared_ptr<testbridge::PageSocket>& socket, const std::string& text);
  void on_control(const testbridge::ControlRequest& request, const testbridge::ControlReply& reply);
  std::string state_json() const;

  GMainContext* context_;
  std::unique_ptr<MainLoop> loop_;
  std::unique_ptr<testbridge::BridgeServer> server_;
  std::shared_ptr<const PageProtocol> pages_;
  mutable std::mutex asset_mutex_;
  std::shared_ptr<const AssetProtocol> assets_;  // guarded by asset_mutex_
  std::map<std::string, WindowOptions, std::less<>> windows_;           // main thread
  std::vector<std::shared_ptr<testbridge::PageSocket>> sockets_;        // main thread
  nlohmann::json calls_ = nlohmann::json::array();                      // main thread: {label, cmd, args}
  std::function<void(PageCall)> call_sink_;
  std::function<void(const WindowEvent&)> window_event_sink_;
  std::function<void(std::string_view)> page_gone_sink_;
  EmitFn emit_;
};

}  // namespace parlavo::fw
