/*
 * Registers two theme handlers that hold the host by reference and settle the responder with raw
 * JSON or a text rejection.
 */
#include "framework/gtk/window_commands.hpp"

#include "framework/command/args.hpp"
#include "framework/gtk/gtk_host.hpp"

namespace parlavo::fw {

namespace {

// The inner quotes belong to the result, since it is sent as JSON text without further encoding.
const char* theme_name(Theme theme) { return theme == Theme::Dark ? "\"dark\"" : "\"light\""; }

}  // namespace

void add_window_commands(AppBuilder& builder, GtkHost& host) {
  builder.framework_command("plugin:window|theme", [&host](Invocation& inv, const AccessTable::Admission&) {
    inv.responder.resolve(RawJson{theme_name(host.theme())});
  });
  builder.framework_command("plugin:window|set_theme", [&host](Invocation& inv, const AccessTable::Admission&) {
    auto value = Args(inv).optional<std::string>("value");
    if (!value) return inv.responder.reject_text(value.error().message);
    // The outer value is the parse result; an empty inner one clears the chosen theme instead of
    // being rejected.
    if (!*value) {
      host.set_theme(std::nullopt);
    } else if (**value == "dark" || **value == "light") {
      host.set_theme(**value == "dark" ? Theme::Dark : Theme::Light);
    } else {
      return inv.responder.reject_text("unknown theme `" + **value + "`");
    }
    inv.responder.resolve(RawJson::null());
  });
}

}  // namespace parlavo::fw
