/*
 * Provides the dialog commands of the page: two file pickers and three message boxes. Each handler
 * decodes its arguments, obtains the dialog service, and only then moves the responder out of the
 * invocation, because both earlier steps may still reject through it. A picker answers from a
 * callback, a message box from a blocking worker. Handlers keep a reference to the app, which must
 * outlive them.
 */
#include "framework/command/dialog_commands.hpp"

#include <memory>

#include "framework/core/app.hpp"

namespace parlavo::fw {

namespace {

namespace fs = std::filesystem;

// Splits the page's default path into a start directory and a suggested name. For example,
// /tmp/a.txt gives /tmp and a.txt unless it is itself a directory, while a bare a.txt sets only
// the name.
void place_default_path(FileDialogOptions& options, const fs::path& path) {
  std::error_code ec;
  if (path.empty()) return;
  // A trailing separator leaves no filename, so such a path counts as a directory even if it does
  // not exist. With the error code, a path that cannot be examined counts as a file instead of
  // throwing.
  if (!path.has_filename() || fs::is_directory(path, ec)) {
    options.directory = path;
  } else if (path.has_parent_path()) {
    options.directory = path.parent_path();
    options.default_name = path.filename().string();
  } else {
    options.default_name = path.string();
  }
}

Result<MessageBox::Kind> decode_kind(const std::optional<std::string>& kind) {
  if (!kind || *kind == "info") return MessageBox::Kind::Info;
  if (*kind == "warning") return MessageBox::Kind::Warning;
  if (*kind == "error") return MessageBox::Kind::Error;
  return fail("unknown dialog kind `" + *kind + "`");
}

// On null the call has already been rejected, so callers just return without answering again.
std::shared_ptr<DialogService> dialogs_of(App& app, Responder& responder) {
  auto service = app.state().try_get<DialogService>();
  if (!service || !service->backend()) {
    responder.reject_text("dialogs are not available");
    return nullptr;
  }
  return service;
}

FrameworkCommand picker(App& app, bool save) {
  return [&app, save](Invocation& inv, const AccessTable::Admission&) {
    auto options = decode_file_dialog_options(Args(inv));
    if (!options) return inv.responder.reject_text(options.error().message);
    auto dialogs = dialogs_of(app, inv.responder);
    if (!dialogs) return;
    // The picker answers later, on the main thread; the page waits.
    auto responder = std::make_shared<Responder>(std::move(inv.responder));
    // Holding the service and the responder keeps both alive until the user answers, after the
    // handler has returned. A dialog closed without a choice resolves to null rather than an
    // error.
    auto done = [dialogs, responder](std::optional<fs::path> chosen) {
      responder->resolve(chosen ? RawJson{nlohmann::json(chosen->string()).dump()} : RawJson::null());
    };
    if (save) {
      dialogs->backend()->save_file(std::move(*options), std::move(done));
    } else {
      dialogs->backend()->pick_file(std::move(*options), std::move(done));
    }
  };
}

FrameworkCommand message_box(App& app, MessageBox::Buttons buttons) {
  return [&app, buttons](Invocation& inv, const AccessTable::Admission&) {
    auto box = decode_message_box(Args(inv), buttons, app.context().product_name);
    if (!box) return inv.responder.reject_text(box.error().message);
    auto dialogs = dialogs_of(app, inv.responder);
    if (!dialogs) return;
    // A message box holds its caller until answered: a blocking worker waits
    // for it, never the main loop.
    auto responder = std::make_shared<Responder>(std::move(inv.responder));
    app.runtime().spawn_blocking([dialogs, responder, box = std::move(*box)] {
      responder->resolve(RawJson{dialogs->backend()->message(box) ? "true" : "false"});
    });
  };
}

}  // namespace

// A missing key or wrong type throws here; the argument decoder catches it and uses its text as
// the reason.
void from_json(const nlohmann::json& json, FileFilter& filter) {
  json.at("name").get_to(filter.name);
  json.at("extensions").get_to(filter.extensions);
}

Result<FileDialogOptions> decode_file_dialog_options(const Args& args) {
  auto title = args.optional<std::string>("title");
  if (!title) return std::unexpected(title.error());
  auto default_path = args.optional<std::string>("defaultPath");
  if (!default_path) return std::unexpected(default_path.error());
  auto filters = args.optional<std::vector<FileFilter>>("filters");
  if (!filters) return std::unexpected(filters.error());
  FileDialogOptions options;
  options.title = title->value_or("");
  options.filters = filters->value_or(std::vector<FileFilter>{});
  if (*default_path) place_default_path(options, fs::path(**default_path));
  return options;
}

Result<MessageBox> decode_message_box(const Args& args, MessageBox::Buttons buttons, std::string default_title) {
  auto text = args.required<std::string>("message");
  if (!text) return std::unexpected(text.error());
  auto title = args.optional<std::string>("title");
  if (!title) return std::unexpected(title.error());
  auto kind_text = args.optional<std::string>("kind");
  if (!kind_text) return std::unexpected(kind_text.error());
  // Both null and a missing kind arrive as none and give Info; an unknown word is refused.
  auto kind = decode_kind(*kind_text);
  if (!kind) return std::unexpected(kind.error());
  // The default title replaces only a missing or null one; an empty string from the page stays
  // empty.
  return MessageBox{title->value_or(std::move(default_title)), std::move(*text), *kind, buttons};
}

// The keys must equal what command_key builds for the group dialog, since grants are stored under
// that form.
void add_dialog_commands(App& app, FrameworkCommands& out) {
  out["plugin:dialog|save"] = picker(app, true);
  out["plugin:dialog|open"] = picker(app, false);
  out["plugin:dialog|message"] = message_box(app, MessageBox::Buttons::Ok);
  out["plugin:dialog|ask"] = message_box(app, MessageBox::Buttons::YesNo);
  out["plugin:dialog|confirm"] = message_box(app, MessageBox::Buttons::OkCancel);
}

}  // namespace parlavo::fw
