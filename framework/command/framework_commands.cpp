/*
 * Builds the table of "plugin:" commands that the router consults once a call has been admitted.
 * Each group function stores lambdas under full command keys. Those that need the application keep
 * a reference to it and read its parts when the command runs, so the table must not outlive the
 * application. Failures go back to the page as reject_text messages; successes are resolved as
 * JSON, on the spot or, for revealing a file, later from a worker.
 */
#include "framework/command/framework_commands.hpp"

#include <fmt/format.h>

#include <memory>

#include "framework/command/args.hpp"
#include "framework/command/dialog_commands.hpp"
#include "framework/core/app.hpp"
#include "framework/services/opener.hpp"

namespace parlavo::fw {

namespace {

using nlohmann::json;

// Only the error's message reaches the page. Callers whose work yields no value pass
// json(nullptr), which the page receives as null.
void answer(Responder& responder, Result<json> result) {
  if (result) {
    responder.resolve(RawJson{result->dump()});
  } else {
    responder.reject_text(result.error().message);
  }
}

// Event subscriptions act on the caller's own window only.
void add_event_commands(App& app, FrameworkCommands& out) {
  // Both arguments are decoded before either is checked, so when both are bad the page hears about
  // `event` first. The name is tested before subscribing, so a refused name leaves no subscription
  // behind.
  out["plugin:event|listen"] = [&app](Invocation& inv, const AccessTable::Admission&) {
    const Args args(inv);
    auto event = args.required<std::string>("event");
    auto handler = args.required<std::uint64_t>("handler");
    if (!event) return inv.responder.reject_text(event.error().message);
    if (!handler) return inv.responder.reject_text(handler.error().message);
    if (!EventHub::valid_name(*event)) return inv.responder.reject_text("invalid event name `" + *event + "`");
    answer(inv.responder, json(app.events().subscribe(inv.caller.window_label, *event, *handler)));
  };
  out["plugin:event|unlisten"] = [&app](Invocation& inv, const AccessTable::Admission&) {
    auto id = Args(inv).required<std::uint64_t>("eventId");
    if (!id) return inv.responder.reject_text(id.error().message);
    app.events().unsubscribe(inv.caller.window_label, *id);
    inv.responder.resolve(RawJson::null());
  };
  // The common body of both emit commands. A bad `target` is refused before anything is sent.
  const auto emit = [&app](Invocation& inv, bool targeted) {
    const Args args(inv);
    auto event = args.required<std::string>("event");
    if (!event) return inv.responder.reject_text(event.error().message);
    // Events carry their payload as JSON text, and an emit without one carries null:
    // {"event":"saved","payload":{"n":1}} sends {"n":1}, {"event":"saved"} sends null.
    const auto payload = inv.payload.contains("payload") ? inv.payload["payload"].dump() : std::string("null");
    Status sent;
    if (targeted) {
      auto target = args.required<std::string>("target");
      if (!target) return inv.responder.reject_text(target.error().message);
      sent = app.events().emit_to(*target, *event, RawJson{payload});
    } else {
      sent = app.events().emit(*event, RawJson{payload});
    }
    answer(inv.responder, sent ? Result<json>(json(nullptr)) : std::unexpected(sent.error()));
  };
  // `emit` is captured by copy: it is a local that ends when this function returns, while the
  // table lives on.
  out["plugin:event|emit"] = [emit](Invocation& inv, const AccessTable::Admission&) { emit(inv, false); };
  out["plugin:event|emit_to"] = [emit](Invocation& inv, const AccessTable::Admission&) { emit(inv, true); };
}

void add_app_commands(App& app, FrameworkCommands& out) {
  out["plugin:app|version"] = [&app](Invocation& inv, const AccessTable::Admission&) {
    answer(inv.responder, json(app.context().version));
  };
  out["plugin:app|name"] = [&app](Invocation& inv, const AccessTable::Admission&) {
    answer(inv.responder, json(app.context().product_name));
  };
  out["plugin:app|identifier"] = [&app](Invocation& inv, const AccessTable::Admission&) {
    answer(inv.responder, json(app.context().identifier));
  };
}

void add_opener_commands(App& app, FrameworkCommands& out) {
  out["plugin:opener|open_url"] = [&app](Invocation& inv, const AccessTable::Admission& admission) {
    auto url = Args(inv).required<std::string>("url");
    if (!url) return inv.responder.reject_text(url.error().message);
    auto opener = app.state().try_get<Opener>();
    if (!opener) return inv.responder.reject_text("opening addresses is not available");
    // The scope found at admission travels with the address; no other command in this file uses
    // its admission.
    auto opened = opener->open_url_from_page(*url, admission.global_scope);
    answer(inv.responder, opened ? Result<json>(json(nullptr)) : std::unexpected(opened.error()));
  };
  // Shows the file selected in the file manager (or opens its folder). The
  // file manager may take its time to answer: a blocking worker waits, not
  // the main loop.
  out["plugin:opener|reveal_item_in_dir"] = [&app](Invocation& inv, const AccessTable::Admission&) {
    auto path = Args(inv).required<std::string>("path");
    if (!path) return inv.responder.reject_text(path.error().message);
    auto opener = app.state().try_get<Opener>();
    if (!opener) return inv.responder.reject_text("revealing files is not available");
    // A Responder can only be moved, so the shared pointer is what makes the closure copyable. The
    // move leaves inv.responder empty, so it stays silent when the invocation ends. Should the
    // closure be destroyed without running, the last reference rejects the call.
    auto responder = std::make_shared<Responder>(std::move(inv.responder));
    // The invocation ends when this handler returns, so the closure owns the path and the
    // responder and refers to nothing in `inv`.
    app.runtime().spawn_blocking([opener, responder, path = std::move(*path)] {
      auto shown = opener->reveal(path);
      answer(*responder, shown ? Result<json>(json(nullptr)) : std::unexpected(shown.error()));
    });
  };
}

// Privacy permissions exist only on macOS: nothing to ask here.
void add_permission_commands(FrameworkCommands& out) {
  // Two verbs times six kinds make twelve keys; "check" with "camera" gives
  // "plugin:macos-permissions|check_camera_permission". The answer is the JSON boolean true, not a
  // string.
  for (const auto* kind :
       {"accessibility", "camera", "full_disk_access", "input_monitoring", "microphone", "screen_recording"}) {
    for (const auto* verb : {"check", "request"}) {
      out[fmt::format("plugin:macos-permissions|{}_{}_permission", verb, kind)] =
          [](Invocation& inv, const AccessTable::Admission&) { inv.responder.resolve(RawJson{"true"}); };
    }
  }
}

}  // namespace

// Runs inside the App constructor, before the router exists, so a group should only store the
// reference here and not use the application yet.
FrameworkCommands make_framework_commands(App& app) {
  FrameworkCommands out;
  add_event_commands(app, out);
  add_app_commands(app, out);
  add_opener_commands(app, out);
  add_dialog_commands(app, out);
  add_permission_commands(out);
  return out;
}

}  // namespace parlavo::fw
