/*
 * Stands in for a desktop host by keeping windows as map entries and running main-thread work on a
 * private GLib loop. A page call is posted to the loop, reaches the call sink there, and its
 * answer is posted back to fill the shared outcome of the `Call` handle. Nothing moves until
 * `pump` or `run` turns the loop, so a test makes its calls, pumps and then reads outcomes and
 * received events.
 */
#include "framework/fake/fake_host.hpp"

#include <fmt/format.h>
#include <glib.h>

namespace parlavo::fw {

// A context of its own keeps this loop's sources apart from GLib's default context.
FakeHost::FakeHost() : context_(g_main_context_new()), loop_(std::make_unique<MainLoop>(context_)) {}

FakeHost::~FakeHost() {
  // The loop was built on the context, so it goes before the host gives up its reference.
  loop_.reset();
  g_main_context_unref(context_);
}

std::size_t FakeHost::pump() { return loop_->pump(); }

void FakeHost::run(std::function<void()> on_started) {
  // Posted before the loop starts, so the callback runs as a main-thread task once the loop turns.
  loop_->post_to_main(std::move(on_started));
  loop_->run();
}

void FakeHost::quit() { loop_->quit(); }

FakeHost::Window* FakeHost::window(std::string_view label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

void FakeHost::add_window(std::string label) {
  WindowOptions options;
  // Copied here because the label itself is moved into the map key below. If the label is already
  // taken, `emplace` keeps the existing record.
  options.label = label;
  windows_.emplace(std::move(label), Window{options, {}, 0, {}});
}

Status FakeHost::create_window(const WindowOptions& options) {
  if (windows_.contains(options.label))
    return fail(fmt::format("a window labelled `{}` already exists", options.label));
  windows_.emplace(options.label, Window{options, {}, 0, {}});
  return {};
}

std::vector<std::string> FakeHost::window_labels() {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

std::optional<WindowGeometry> FakeHost::window_geometry(std::string_view label) {
  const auto* w = window(label);
  if (!w) return std::nullopt;
  return w->geometry;
}

void FakeHost::deliver_event(std::string_view label, PageEventDelivery delivery) {
  // An event for a window that no longer exists is dropped.
  if (auto* w = window(label)) w->received.push_back(std::move(delivery));
}

void FakeHost::request_close(std::string_view label) {
  // Without a sink nothing is closed.
  if (!window_event_sink_) return;
  bool prevented = false;
  // The callback writes to a local of this function, so the sink must call it before returning; a
  // later call would touch a dead variable.
  WindowEvent event{WindowEvent::Kind::CloseRequested, std::string(label), Theme::Light, [&] { prevented = true; }};
  window_event_sink_(event);
  if (!prevented) {
    // The record goes first, so the page-gone sink already finds the window missing.
    windows_.erase(std::string(label));
    if (page_gone_sink_) page_gone_sink_(label);
  }
}

FakeHost::Call FakeHost::Page::call(std::string request_json) {
  Call handle;
  auto* w = host_.window(label_);
  // Remembers which load of the page made the call. A call made at generation 0 and answered after
  // one reload finds generation 1, and its outcome stays empty.
  const auto generation = w ? w->generation : 0;
  // Answers come from any thread; like a real web view the reply is handed
  // over on the main thread, and dropped when the page has reloaded since.
  auto sink = [host = &host_, label = label_, generation, outcome = handle.outcome_](Answer answer) {
    host->loop_->post_to_main([host, label, generation, outcome, answer = std::move(answer)]() mutable {
      const auto* win = host->window(label);
      if (!win || win->generation != generation) return;
      *outcome = std::move(answer);
    });
  };
  PageCall call{CallerContext{label_, label_, local_, local_ ? "parlavo://localhost/" : "https://example.com/"},
                std::move(request_json), Responder("", std::move(sink))};
  // Page messages reach the core as main-thread tasks, in sending order.
  host_.loop_->post_to_main([host = &host_, call = std::make_shared<PageCall>(std::move(call))]() mutable {
    if (host->call_sink_) host->call_sink_(std::move(*call));
  });
  return handle;
}

FakeHost::Call FakeHost::Page::invoke(std::string_view command, const nlohmann::json& args) {
  return call(nlohmann::json{{"cmd", command}, {"args", args}}.dump());
}

FakeHost::Call FakeHost::Page::listen(std::string_view event, std::uint64_t handler_id) {
  return invoke("plugin:event|listen", {{"event", event}, {"handler", handler_id}});
}

void FakeHost::Page::reload() {
  if (auto* w = host_.window(label_)) {
    // The new generation cuts off answers still on their way to the old page, and the events it
    // had received are forgotten. The window record itself stays.
    ++w->generation;
    w->received.clear();
  }
  if (host_.page_gone_sink_) host_.page_gone_sink_(label_);
}

const std::vector<PageEventDelivery>& FakeHost::Page::received() const {
  // Gives the returned reference something to point at when the window is gone. Otherwise it
  // refers to the live record and is valid only as long as that record exists.
  static const std::vector<PageEventDelivery> none;
  const auto* w = host_.window(label_);
  return w ? w->received : none;
}

}  // namespace parlavo::fw
