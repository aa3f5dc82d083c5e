/*
 * Sends key presses to the desktop over one portal session, opened on first need and then reused.
 * A key call takes the lock, makes sure a session is open and sends an evdev code or a keysym
 * under its handle; an empty `handle_` means that none is open. Opening runs CreateSession,
 * SelectDevices and Start in that order, with a restore token read from the file before Start and
 * its successor written after it. A failed send closes the session, and the options decide whether
 * it is opened again.
 */
#include "platform/portal/remote_desktop_keys.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "runtime/file_io.hpp"
#include "runtime/log.hpp"

namespace parlavo::platform::portal {
namespace {

constexpr const char* kRemoteInterface = "org.freedesktop.portal.RemoteDesktop";
// A bit in a mask: it is asked for in SelectDevices and tested in the `devices` that Start grants.
constexpr std::uint32_t kKeyboard = 1;

// The result is a floating variant, which the `@a{sv}` in Start's arguments takes over, so the
// caller frees nothing.
GVariant* token_options(const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(&options);
}

}  // namespace

std::string read_restore_token(const std::filesystem::path& file) {
  // One short line; a FIFO, a device or a huge file is no token.
  const auto text = runtime::read_regular_file(file, 64 * 1024);
  if (!text) return {};
  // Without a newline the whole text is the token; "abc\n" gives "abc", and a file that begins
  // with a newline gives an empty token, which counts as none.
  return text->substr(0, text->find('\n'));
}

Status write_restore_token(const std::filesystem::path& file, std::string_view token) {
  // The token lets this program skip the desktop's question: only its user
  // may read it.
  const auto temporary = file.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("{}: {}", temporary, std::strerror(errno)));
  const std::string line = std::string(token) + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // Closed even after a failed write, so the descriptor is not leaked; some file systems report a
  // write error only here.
  const bool closed = ::close(fd) == 0;
  std::error_code error;
  if (!written || !closed) {
    std::filesystem::remove(temporary, error);
    return fail(fmt::format("{} could not be written", temporary));
  }
  // Both names are in one folder, so the rename swaps the token in one step, and a failure before
  // it leaves the old file as it was.
  std::filesystem::rename(temporary, file, error);
  if (error) return fail(fmt::format("{}: {}", file.string(), error.message()));
  return {};
}

Result<std::shared_ptr<RemoteDesktopSession>> RemoteDesktopSession::open(
    std::shared_ptr<wayland::KeyboardLayout> layout, RemoteDesktopOptions options) {
  auto bus = session_bus();
  if (!bus) return std::unexpected(bus.error());
  const auto version = interface_version(bus->get(), kRemoteInterface);
  if (!version) return fail("the desktop portal offers no RemoteDesktop interface");
  portal_log()->debug("RemoteDesktop portal version {}", *version);
  return std::shared_ptr<RemoteDesktopSession>(
      new RemoteDesktopSession(std::move(*bus), std::move(layout), *version, std::move(options)));
}

// The window handle is kept, so a session opened again later at a key names the same parent.
Status RemoteDesktopSession::start(std::stop_token stop, std::string parent_window) {
  std::lock_guard lock(mutex_);
  parent_window_ = std::move(parent_window);
  return ensure_started(std::move(stop));
}

RemoteDesktopSession::~RemoteDesktopSession() {
  std::lock_guard lock(mutex_);
  close_session(bus_.get(), handle_);
}

int RemoteDesktopSession::sessions_started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

// With `reopen_at_key` off, only the first call reaches the portal: if it fails, each later one
// returns the kept `refusal_` at once, a second `start` included.
Status RemoteDesktopSession::ensure_started(std::stop_token stop) {
  if (!handle_.empty()) return {};
  // Asking again here would put the desktop's dialog over the window the
  // key was meant for.
  if (tried_ && !options_.reopen_at_key) return fail(refusal_);
  tried_ = true;
  auto opened = open_session(std::move(stop));
  if (!opened) refusal_ = "the desktop did not allow simulated keys at start-up: " + opened.error().message;
  return opened;
}

// `handle_` is set only once all three requests have succeeded, so a failure at any step leaves
// the object without a session.
Status RemoteDesktopSession::open_session(std::stop_token stop) {
  auto* bus = bus_.get();
  // Each request gets a token of its own, passed both in its options and to `call_request`, which
  // waits for that request's answer.
  const auto token = request_token();
  GVariantBuilder create;
  g_variant_builder_init(&create, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&create, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&create, "{sv}", "session_handle_token", g_variant_new_string("parlavo_keys"));
  auto created = call_request(bus, kRemoteInterface, "CreateSession", g_variant_new("(a{sv})", &create), token);
  if (!created) return std::unexpected(created.error());
  const gchar* handle = nullptr;
  if (!g_variant_lookup(created->get(), "session_handle", "&s", &handle)) {
    return fail("the desktop portal answered CreateSession without a session");
  }
  // The `&s` lookup only lends a pointer into the reply; this copy outlives it in `handle_`.
  std::string session = handle;
  const auto select_token = request_token();
  GVariantBuilder select;
  g_variant_builder_init(&select, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&select, "{sv}", "handle_token", g_variant_new_string(select_token.c_str()));
  g_variant_builder_add(&select, "{sv}", "types", g_variant_new_uint32(kKeyboard));
  // The portal knows both options below from version 2 on; with version 1 or no file, nothing is
  // read here or written after Start.
  const bool keeps_tokens = version_ >= 2 && !options_.token_file.empty();
  if (keeps_tokens) {
    // Persistent until the user revokes it.
    g_variant_builder_add(&select, "{sv}", "persist_mode", g_variant_new_uint32(2));
    if (const auto kept = read_restore_token(options_.token_file); !kept.empty()) {
      g_variant_builder_add(&select, "{sv}", "restore_token", g_variant_new_string(kept.c_str()));
    }
  }
  if (auto chosen = call_request(bus, kRemoteInterface, "SelectDevices", g_variant_new("(oa{sv})", session.c_str(), &select),
                                 select_token);
      !chosen) {
    // The destructor knows only `handle_`, which is not set yet, so each failure from here on
    // closes the session itself.
    close_session(bus, session);
    return std::unexpected(chosen.error());
  }
  const auto start_token = request_token();
  // The user may be asked to allow it: give them time.
  auto started = call_request(bus, kRemoteInterface, "Start",
                              g_variant_new("(os@a{sv})", session.c_str(), parent_window_.c_str(), token_options(start_token)),
                              start_token, std::chrono::minutes(2), std::move(stop));
  if (!started) {
    close_session(bus, session);
    return std::unexpected(started.error());
  }
  // Stays 0 when the reply names no devices, which then counts as a refusal. A mask of 3 passes
  // the test, a mask of 2 does not.
  std::uint32_t devices = 0;
  (void)g_variant_lookup(started->get(), "devices", "u", &devices);
  if (!(devices & kKeyboard)) {
    close_session(bus, session);
    return fail("the desktop did not allow keyboard input");
  }
  // A restore token serves once, so the new one replaces the one sent above. A failed write is
  // only logged, as this session works without it.
  if (const gchar* restore = nullptr; keeps_tokens && g_variant_lookup(started->get(), "restore_token", "&s", &restore)) {
    if (auto kept = write_restore_token(options_.token_file, restore); !kept) {
      portal_log()->warn("the RemoteDesktop restore token was not kept: {}", kept.error().message);
    }
  }
  // Set before the Shift tap, since `notify_key` reads it. The tap calls `send_code` directly:
  // `send_through_session` would lock the mutex a second time.
  handle_ = std::move(session);
  ++started_;
  portal_log()->debug("RemoteDesktop session {} started", handle_);
  // A new session's first key may be lost: let it be this one.
  if (const auto shift = layout_->stroke(XKB_KEY_Shift_L)) {
    (void)send_code(shift->code, true);
    (void)send_code(shift->code, false);
  }
  return {};
}

// `method` is NotifyKeyboardKeycode (an evdev code) or NotifyKeyboardKeysym.
Status RemoteDesktopSession::notify_key(const char* method, std::uint32_t key, bool press) {
  auto done = call(bus_.get(), kRemoteInterface, method,
                   g_variant_new("(o@a{sv}iu)", handle_.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                                 static_cast<gint32>(key), press ? 1u : 0u));
  if (!done) return std::unexpected(done.error());
  return {};
}

Status RemoteDesktopSession::send_code(std::uint32_t code, bool press) {
  return notify_key("NotifyKeyboardKeycode", code, press);
}

// The lock is held over opening and sending, so `key` must not take it, and other threads' keys
// wait meanwhile, even while the user is being asked.
Status RemoteDesktopSession::send_through_session(const std::function<Status()>& key) {
  std::lock_guard lock(mutex_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto started = ensure_started(); !started) return started;
    auto sent = key();
    if (sent) return {};
    // A session the desktop closed is opened again once.
    portal_log()->warn("a key through the RemoteDesktop session failed: {}", sent.error().message);
    // Emptying `handle_` is what makes the next `ensure_started` open a new session.
    close_session(bus_.get(), std::exchange(handle_, {}));
    refusal_ = "the desktop ended the session of simulated keys: " + sent.error().message;
    // With reopening on, a first failure goes round once more with the same key and a second is
    // returned; with it off, the first is returned.
    if (attempt == 1 || !options_.reopen_at_key) return sent;
  }
  return {};
}

Status RemoteDesktopSession::keysym(std::uint32_t keysym, bool press) {
  return send_through_session([&] {
    const auto stroke = layout_->stroke(keysym);
    return stroke ? send_code(stroke->code, press) : notify_key("NotifyKeyboardKeysym", keysym, press);
  });
}

Status RemoteDesktopSession::shortcut_letter(std::uint32_t keysym, bool press) {
  // The desktop reads a key code in the group the user has active, and the
  // portal cannot lend a key a letter: without the letter in any layout,
  // GTK and Qt take the key at its position for no shortcut (KWin 5.27, a
  // Russian layout alone), so the key is not sent and the caller pastes
  // another way.
  const auto stroke = layout_->stroke_in_any_layout(keysym);
  // Checked before the session is touched, so a missing letter opens nothing and asks the user
  // nothing.
  if (!stroke) return fail(fmt::format("the keyboard layout has no key for {}", keysym == XKB_KEY_v ? "v" : "the key"));
  return send_through_session([&] { return send_code(stroke->code, press); });
}

}  // namespace parlavo::platform::portal
