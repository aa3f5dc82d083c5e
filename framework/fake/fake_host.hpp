#pragma once
// An in-memory host for deterministic unit tests: the test thread is the main
// thread, windows are records, page calls are driven from the test and their
// answers and the events each page receives are captured.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/host.hpp"

typedef struct _GMainContext GMainContext;

namespace parlavo::fw {

class FakeHost final : public Host {
 public:
  struct Window {
    WindowOptions options;
    WindowGeometry geometry;
    std::uint64_t generation = 0;  // changes when the page reloads
    std::vector<PageEventDelivery> received;
  };

  // The outcome of one page call, filled in on the main thread.
  class Call {
   public:
    std::optional<Answer> outcome() const { return *outcome_; }

   private:
    friend class FakeHost;
    std::shared_ptr<std::optional<Answer>> outcome_ = std::make_shared<std::optional<Answer>>();
  };

  class Page {
   public:
    // Sends `{"cmd": ..., "args": ...}` text as this window's page would.
    Call call(std::string request_json);
    Call invoke(std::string_view command, const nlohmann::json& args);
    // Subscribes through the event command; returns the call (its answer is the id).
    Call listen(std::string_view event, std::uint64_t handler_id);
    void reload();
    const std::vector<PageEventDelivery>& received() const;
    void set_local_origin(bool local) { local_ = local; }

   private:
    friend class FakeHost;
    Page(FakeHost& host, std::string label) : host_(host), label_(std::move(label)) {}
    FakeHost& host_;
    std::string label_;
    bool local_ = true;
  };

  FakeHost();
  ~FakeHost() override;

  // Runs every main-thread task that is ready.
  std::size_t pump();
  Page page(std::string label) { return Page(*this, std::move(label)); }
  Window* window(std::string_view label);
  void request_close(std::string_view label);
  // Makes a window record without going through create_window.
  void add_window(std::string label);

  MainLoop& loop() override { return *loop_; }
  void run(std::function<void()> on_started) override;
  void quit() override;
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
  GMainContext* context_;
  std::unique_ptr<MainLoop> loop_;
  std::map<std::string, Window, std::less<>> windows_;
  std::function<void(PageCall)> call_sink_;
  std::function<void(const WindowEvent&)> window_event_sink_;
  std::function<void(std::string_view)> page_gone_sink_;
};

}  // namespace parlavo::fw
