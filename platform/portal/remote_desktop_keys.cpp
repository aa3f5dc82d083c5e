#include "platform/portal/remote_desktop_keys.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <fmt/format.h>

#include "runtime/log.hpp"

namespace parlavo::platform::portal {
namespace {

constexpr const char* kRemoteInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboard = 1;

GVariant* token_options(const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(&options);
}

// Decodes one UTF-8 character; 0xFFFFFFFF for a broken sequence.
std::uint32_t next_codepoint(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
  if (extra < 0 || at + extra >= text.size() + (extra == 0 ? 1 : 0)) {
    ++at;
    return 0xFFFFFFFF;
  }
  std::uint32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) cp = (cp << 6) | (byte(at + i) & 0x3F);
  at += extra + 1;
  return cp;
}

}  // namespace

Result<std::shared_ptr<RemoteDesktopSession>> RemoteDesktopSession::open(
    std::shared_ptr<wayland::KeyboardLayout> layout) {
  auto bus = session_bus();
  if (!bus) return std::unexpected(bus.error());
  const auto version = interface_version(bus->get(), kRemoteInterface);
  if (!version) return fail("the desktop portal offers no RemoteDesktop interface");
  portal_log()->debug("RemoteDesktop portal version {}", *version);
  return std::shared_ptr<RemoteDesktopSession>(new RemoteDesktopSession(std::move(*bus), std::move(layout)));
}

RemoteDesktopSession::~RemoteDesktopSession() {
  std::lock_guard lock(mutex_);
  close_session(bus_.get(), handle_);
}

int RemoteDesktopSession::sessions_started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

Status RemoteDesktopSession::ensure_started() {
  if (!handle_.empty()) return {};
  auto* bus = bus_.get();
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
  std::string session = handle;
  const auto select_token = request_token();
  GVariantBuilder select;
  g_variant_builder_init(&select, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&select, "{sv}", "handle_token", g_variant_new_string(select_token.c_str()));
  g_variant_builder_add(&select, "{sv}", "types", g_variant_new_uint32(kKeyboard));
  if (auto chosen = call_request(bus, kRemoteInterface, "SelectDevices", g_variant_new("(oa{sv})", session.c_str(), &select),
                                 select_token);
      !chosen) {
    close_session(bus, session);
    return std::unexpected(chosen.error());
  }
  const auto start_token = request_token();
  // The user may be asked to allow it: give them time.
  auto started = call_request(bus, kRemoteInterface, "Start",
                              g_variant_new("(os@a{sv})", session.c_str(), "", token_options(start_token)),
                              start_token, std::chrono::minutes(2));
  if (!started) {
    close_session(bus, session);
    return std::unexpected(started.error());
  }
  std::uint32_t devices = 0;
  (void)g_variant_lookup(started->get(), "devices", "u", &devices);
  if (!(devices & kKeyboard)) {
    close_session(bus, session);
    return fail("the desktop did not allow keyboard input");
  }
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

Status RemoteDesktopSession::keysym(std::uint32_t keysym, bool press) {
  std::lock_guard lock(mutex_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto started = ensure_started(); !started) return started;
    const auto stroke = layout_->stroke(keysym);
    auto sent = stroke ? send_code(stroke->code, press) : notify_key("NotifyKeyboardKeysym", keysym, press);
    if (sent) return {};
    // A session the desktop closed is opened again once.
    portal_log()->warn("a key through the RemoteDesktop session failed: {}", sent.error().message);
    close_session(bus_.get(), std::exchange(handle_, {}));
    if (attempt == 1) return sent;
  }
  return {};
}

Status RemoteDesktopKeys::send(std::uint32_t keysym, delivery::Direction direction) {
  using delivery::Direction;
  if (direction != Direction::Release) {
    if (auto done = session_->keysym(keysym, true); !done) return done;
  }
  if (direction != Direction::Press) return session_->keysym(keysym, false);
  return {};
}

Status RemoteDesktopKeys::key(delivery::NamedKey key, delivery::Direction direction) {
  using delivery::NamedKey;
  switch (key) {
    case NamedKey::Control: return send(XKB_KEY_Control_L, direction);
    case NamedKey::Shift: return send(XKB_KEY_Shift_L, direction);
    case NamedKey::Meta: return send(XKB_KEY_Super_L, direction);
    case NamedKey::Return: return send(XKB_KEY_Return, direction);
    case NamedKey::Backspace: return send(XKB_KEY_BackSpace, direction);
  }
  return fail("unknown key");
}

Status RemoteDesktopKeys::raw_key(delivery::RawKey key, delivery::Direction direction) {
  return send(key == delivery::RawKey::V ? XKB_KEY_v : XKB_KEY_Insert, direction);
}

Status RemoteDesktopKeys::type_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail("the text contained a null byte");
  const auto& layout = session_->layout();
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t begin = at;
    const std::uint32_t cp = next_codepoint(text, at);
    const std::uint32_t sym = cp == '\n' ? XKB_KEY_Return : cp == '\t' ? XKB_KEY_Tab : xkb_utf32_to_keysym(cp);
    const auto stroke = sym ? layout.stroke(sym) : std::nullopt;
    if (!stroke || stroke->level3) {
      // The layout cannot give it (or only through AltGr, which the
      // desktop's keys do not latch reliably): paste from here on.
      if (!paste_) return fail(fmt::format("the keyboard layout cannot type U+{:04X}", cp));
      return paste_(text.substr(begin));
    }
    if (stroke->shift) {
      if (auto done = send(XKB_KEY_Shift_L, delivery::Direction::Press); !done) return done;
    }
    auto typed = send(sym, delivery::Direction::Click);
    if (stroke->shift) (void)send(XKB_KEY_Shift_L, delivery::Direction::Release);
    if (!typed) return typed;
  }
  return {};
}

delivery::KeySimulatorFactory remote_desktop_keys_factory(std::shared_ptr<RemoteDesktopSession> session,
                                                          PasteFallback paste) {
  return [session = std::move(session), paste = std::move(paste)]() -> Result<std::unique_ptr<delivery::KeySimulator>> {
    return std::make_unique<RemoteDesktopKeys>(session, paste);
  };
}

}  // namespace parlavo::platform::portal
