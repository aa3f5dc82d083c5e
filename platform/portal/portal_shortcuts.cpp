/*
 * Asks the desktop portal for global shortcuts and reports their presses and releases to handlers.
 * Shortcuts sit in two sets, each with its own portal session; add and unregister change a set's
 * entries and then call reopen, which closes the session and makes a new one for the whole set,
 * while read_bound records what the desktop gave. Signals arrive on a thread with its own GLib
 * loop, are matched to a session and entry under mutex_, and go to the handlers through reports_.
 * mutex_ guards the sessions and the held keys; reopen and read_bound expect the caller to hold
 * it.
 */
#include "platform/portal/portal_shortcuts.hpp"


#include <algorithm>
#include <cctype>
#include <future>

#include <fmt/format.h>

#include "runtime/log.hpp"

namespace parlavo::platform::portal {
namespace {

constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

// W3C code names the desktop spells otherwise.
std::optional<std::string> key_name(std::string_view code) {
  // Letters and digits are named by the last character of their code: KeyK gives K, Digit5 gives
  // 5. A function key such as F12 keeps its code as its name.
  if (code.size() == 4 && code.starts_with("Key")) return std::string(1, code[3]);
  if (code.size() == 6 && code.starts_with("Digit")) return std::string(1, code[5]);
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F' && std::isdigit(static_cast<unsigned char>(code[1]))) {
    return std::string(code);
  }
  // Some codes share a name, so Minus and NumpadSubtract both become - and cannot be told apart
  // after this.
  static const std::map<std::string_view, std::string_view> names = {
      {"Space", "Space"},        {"Enter", "Return"},       {"Escape", "Esc"},          {"Tab", "Tab"},
      {"Backspace", "Backspace"}, {"Delete", "Del"},        {"Insert", "Ins"},          {"Home", "Home"},
      {"End", "End"},            {"PageUp", "PgUp"},        {"PageDown", "PgDown"},     {"ArrowUp", "Up"},
      {"ArrowDown", "Down"},     {"ArrowLeft", "Left"},     {"ArrowRight", "Right"},    {"Minus", "-"},
      {"Equal", "="},            {"Comma", ","},            {"Period", "."},            {"Slash", "/"},
      {"Semicolon", ";"},        {"Quote", "'"},            {"BracketLeft", "["},       {"BracketRight", "]"},
      {"Backslash", "\\"},       {"Backquote", "`"},        {"Pause", "Pause"},         {"ScrollLock", "ScrollLock"},
      {"PrintScreen", "Print"},  {"NumpadAdd", "+"},        {"NumpadSubtract", "-"},    {"NumpadMultiply", "*"},
      {"NumpadDivide", "/"},
  };
  const auto it = names.find(code);
  if (it == names.end()) return std::nullopt;
  return std::string(it->second);
}

// The key as Qt numbers it (Qt::Key plus its modifier bits), which is how
// the KDE shortcut daemon takes keys.
std::optional<int> qt_key(const fw::Shortcut& shortcut) {
  const auto name = key_name(shortcut.code);
  if (!name) return std::nullopt;
  int key = 0;
  // A name of one character is its own ASCII code, upper case for letters: K is 0x4B, and with
  // Control the result is 0x0400004B.
  if (name->size() == 1) {
    key = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>((*name)[0])));
  } else if ((*name)[0] == 'F' && std::isdigit(static_cast<unsigned char>((*name)[1]))) {
    // The function keys are numbered in a row from F1 at 0x01000030, so F5 gives 0x01000034.
    key = 0x01000030 + std::stoi(name->substr(1)) - 1;
  } else {
    static const std::map<std::string_view, int> special = {
        {"Space", 0x20},          {"Esc", 0x01000000},    {"Tab", 0x01000001},      {"Backspace", 0x01000003},
        {"Return", 0x01000004},   {"Ins", 0x01000006},    {"Del", 0x01000007},      {"Pause", 0x01000008},
        {"Print", 0x01000009},    {"Home", 0x01000010},   {"End", 0x01000011},      {"Left", 0x01000012},
        {"Up", 0x01000013},       {"Right", 0x01000014},  {"Down", 0x01000015},     {"PgUp", 0x01000016},
        {"PgDown", 0x01000017},   {"ScrollLock", 0x01000026},
    };
    const auto it = special.find(*name);
    if (it == special.end()) return std::nullopt;
    key = it->second;
  }
  if (shortcut.mods & fw::Shortcut::Shift) key |= 0x02000000;
  if (shortcut.mods & fw::Shortcut::Control) key |= 0x04000000;
  if (shortcut.mods & fw::Shortcut::Alt) key |= 0x08000000;
  if (shortcut.mods & fw::Shortcut::Super) key |= 0x10000000;
  return key;
}

// Where the portal leaves a new shortcut without a key (the KDE portal
// takes no preferred trigger), the key is asked of the desktop's shortcut
// daemon, as its settings page would. The daemon answers with the key it
// gave: nothing when another program holds it. False when there is no such
// daemon or it gave another key.
bool bind_with_shortcut_daemon(GDBusConnection* bus, const std::string& component, const std::string& id, int key) {
  const gchar* action[] = {component.c_str(), id.c_str(), "Parlavo", id.c_str(), nullptr};
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
  g_variant_builder_add(&keys, "i", key);
  // Present, and not taken from the daemon's saved configuration.
  constexpr guint32 kSetPresentNoAutoloading = 2 | 4;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "setShortcut",
      g_variant_new("(^asaiu)", action, &keys, kSetPresentNoAutoloading), G_VARIANT_TYPE("(ai)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
  if (!reply) return false;
  Variant owned(reply);
  GVariantIter* given = nullptr;
  g_variant_get(reply, "(ai)", &given);
  gint32 first = 0;
  const bool got = g_variant_iter_next(given, "i", &first);
  g_variant_iter_free(given);
  // An empty list or another first key means the daemon did not give what was asked: 0x0400004B
  // asked and 0 answered is false.
  return got && first == key;
}

// Lowers the case and drops spaces, so that "Ctrl + K" and "ctrl+k" compare equal.
std::string lower(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

}  // namespace

// Builds the text asked of the portal, modifiers in a fixed order before the key: Control and
// Shift with KeyK give "Ctrl+Shift+K". Nothing comes back for a key without a name, which makes
// add fail before it touches a session.
std::optional<std::string> portal_trigger(const fw::Shortcut& shortcut) {
  auto key = key_name(shortcut.code);
  if (!key) return std::nullopt;
  std::string out;
  if (shortcut.mods & fw::Shortcut::Control) out += "Ctrl+";
  if (shortcut.mods & fw::Shortcut::Shift) out += "Shift+";
  if (shortcut.mods & fw::Shortcut::Alt) out += "Alt+";
  if (shortcut.mods & fw::Shortcut::Super) out += "Meta+";
  return out + *key;
}

bool trigger_matches(std::string_view reported, std::string_view asked) {
  // The desktop may list several triggers; modifiers come in its own order.
  const auto parts_of = [](std::string_view one) {
    std::vector<std::string> parts;
    std::string piece;
    for (char c : lower(one)) {
      // A plus sign ends a piece only when there is one; with nothing before it, it is the plus
      // key itself. "Ctrl++" gives "ctrl" and "+".
      if (c == '+' && !piece.empty()) {
        parts.push_back(std::move(piece));
        piece.clear();
      } else {
        piece.push_back(c);
      }
    }
    if (!piece.empty()) parts.push_back(std::move(piece));
    std::ranges::sort(parts);
    return parts;
  };
  const auto wanted = parts_of(asked);
  std::size_t start = 0;
  while (start <= reported.size()) {
    const auto end = std::min(reported.find(',', start), reported.size());
    if (parts_of(reported.substr(start, end - start)) == wanted) return true;
    start = end + 1;
  }
  return false;
}

Result<std::unique_ptr<PortalGlobalShortcuts>> PortalGlobalShortcuts::open() {
  auto bus = session_bus();
  if (!bus) return std::unexpected(bus.error());
  // The version property doubles as the test for the interface: a portal without it fails here,
  // before the signal thread is started.
  const auto version = interface_version(bus->get(), kShortcutsInterface);
  if (!version) return fail("the desktop portal offers no GlobalShortcuts interface");
  portal_log()->debug("GlobalShortcuts portal version {}", *version);
  return std::unique_ptr<PortalGlobalShortcuts>(new PortalGlobalShortcuts(std::move(*bus)));
}

PortalGlobalShortcuts::PortalGlobalShortcuts(Connection bus) : bus_(std::move(bus)) {
  // The names stay the same from run to run and serve twice: as the session_handle_token, and as
  // the component under which the shortcut daemon is asked for keys.
  sessions_[Lasting].token = "parlavo_shortcuts";
  sessions_[Recording].token = "parlavo_recording_shortcuts";
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // Subscribed with this thread's default context set to the signal
  // thread's, so the signals are dispatched there.
  g_main_context_push_thread_default(context_);
  subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kShortcutsInterface, nullptr, kPortalPath,
                                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, signal_thunk, this, nullptr);
  g_main_context_pop_thread_default(context_);
  std::promise<void> running;
  auto started = running.get_future();
  thread_ = NamedThread("portal-shortcuts", [this, &running] {
    g_main_context_push_thread_default(context_);
    running.set_value();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  // The thread uses the local promise by reference, so the constructor may not return before it is
  // set.
  started.wait();
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
  // A handler still running may be changing the shortcuts: it ends first.
  reports_.stop();
  g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  {
    std::lock_guard lock(mutex_);
    // The loop still runs here; with the handles emptied under the lock, a late signal matches no
    // session.
    for (auto& session : sessions_) close_session(bus_.get(), std::exchange(session.handle, {}));
  }
  g_main_loop_quit(loop_);
  if (thread_.joinable()) thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void PortalGlobalShortcuts::signal_thunk(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar* signal, GVariant* parameters, gpointer self) {
  const bool pressed = g_strcmp0(signal, "Activated") == 0;
  // The subscription names no signal, so the interface's others arrive too and are dropped here.
  if (!pressed && g_strcmp0(signal, "Deactivated") != 0) return;
  const gchar* handle = nullptr;
  const gchar* id = nullptr;
  g_variant_get(parameters, "(&o&st@a{sv})", &handle, &id, nullptr, nullptr);
  static_cast<PortalGlobalShortcuts*>(self)->on_signal(handle, id, pressed);
}

void PortalGlobalShortcuts::on_signal(const char* session_handle, const char* id, bool pressed) {
  std::lock_guard lock(mutex_);
  for (const auto& session : sessions_) {
    // A late signal of a session that reopen has replaced matches no handle and is dropped.
    if (session.handle != session_handle) continue;
    const auto it = session.entries.find(id);
    if (it == session.entries.end()) return;
    const auto key = session.handle + "|" + id;
    // The desktop repeats a held shortcut's activation; the first counts.
    const bool changed = pressed ? pressed_.insert(key).second : pressed_.erase(key) > 0;
    if (!changed) return;
    portal_log()->debug("the desktop reports {} {}", id, pressed ? "pressed" : "released");
    // Posted and not called here, because mutex_ is held and a handler that registers or
    // unregisters a shortcut takes it too. The shared pointer keeps the handler alive if the entry
    // is erased before the report runs.
    reports_.post([handler = it->second.handler, text = it->second.shortcut.text(), pressed] {
      (*handler)(text, pressed ? fw::ShortcutState::Pressed : fw::ShortcutState::Released);
    });
    return;
  }
}

bool PortalGlobalShortcuts::is_registered(std::string_view shortcut) const {
  auto parsed = fw::parse_shortcut(shortcut);
  if (!parsed) return false;
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(sessions_, [&](const Session& s) { return s.entries.contains(parsed->text()); });
}

Status PortalGlobalShortcuts::register_shortcut(std::string_view shortcut, fw::ShortcutHandler handler) {
  return add(Lasting, shortcut, std::move(handler));
}

Status PortalGlobalShortcuts::register_transient(std::string_view shortcut, fw::ShortcutHandler handler) {
  return add(Recording, shortcut, std::move(handler));
}

Status PortalGlobalShortcuts::add(Set set, std::string_view text, fw::ShortcutHandler handler) {
  auto parsed = fw::parse_shortcut(text);
  if (!parsed) return std::unexpected(parsed.error());
  auto trigger = portal_trigger(*parsed);
  if (!trigger) return fail(fmt::format("the desktop has no name for the key {}", parsed->code));
  const auto id = parsed->text();
  // Held through the portal's answers, which can take many seconds. A signal thread blocked on it
  // does not hold them up, since call_request waits on a context of its own.
  std::lock_guard lock(mutex_);
  auto& session = sessions_[set];
  // The entry goes in before the session is reopened, since reopen asks for the whole set. An
  // entry with the same text is replaced, handler included.
  session.entries[id] = Entry{*parsed, *trigger, {}, std::make_shared<fw::ShortcutHandler>(std::move(handler))};
  auto opened = reopen(session);
  const auto it = session.entries.find(id);
  // Success needs a non-empty bound text, but not the one asked for: a key the desktop chose
  // itself is accepted, and bound_trigger tells it.
  const bool bound = opened && it != session.entries.end() && !it->second.bound.empty();
  if (bound) {
    portal_log()->debug("the desktop bound '{}' for {} in {}", it->second.bound, id, session.token);
    return {};
  }
  session.entries.erase(id);
  // The set goes back to what it held before, without the refused key.
  (void)reopen(session);
  if (!opened) return std::unexpected(opened.error());
  return fail(fmt::format("the desktop left {} unbound (another program may hold it)", *trigger));
}

// Closes the set's session and opens one for the entries it now holds. The handle is emptied
// first, so after a failed CreateSession the set has no session, while its entries remain.
Status PortalGlobalShortcuts::reopen(Session& session) {
  const auto old = std::exchange(session.handle, {});
  close_session(bus_.get(), old);
  // A closed session reports no releases, so its held keys are forgotten, or any_pressed would
  // stay true. The separator keeps a handle ending in 1 from matching one ending in 12.
  for (auto it = pressed_.begin(); it != pressed_.end();) {
    it = !old.empty() && it->starts_with(old + "|") ? pressed_.erase(it) : std::next(it);
  }
  if (session.entries.empty()) return {};
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& [id, entry] : session.entries) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "description",
                          g_variant_new_string(fmt::format("Parlavo: {}", entry.trigger).c_str()));
    g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(entry.trigger.c_str()));
    g_variant_builder_add(&shortcuts, "(sa{sv})", id.c_str(), &props);
  }
  const auto token = request_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session.token.c_str()));
  g_variant_builder_add(&options, "{sv}", "shortcuts", g_variant_builder_end(&shortcuts));
  auto results = call_request(bus_.get(), kShortcutsInterface, "CreateSession", g_variant_new("(a{sv})", &options), token);
  if (!results) return std::unexpected(results.error());
  const gchar* handle = nullptr;
  if (!g_variant_lookup(results->get(), "session_handle", "&s", &handle)) {
    return fail("the desktop portal answered CreateSession without a session");
  }
  session.handle = handle;
  // Cleared so that a shortcut the new list leaves out counts as unbound and not by its former
  // key.
  for (auto& [id, entry] : session.entries) entry.bound.clear();
  // What the desktop bound: the answer's list, else ListShortcuts.
  Variant list;
  GVariant* answered = g_variant_lookup_value(results->get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (answered) {
    list.reset(answered);
  } else {
    const auto list_token = request_token();
    GVariantBuilder list_options;
    g_variant_builder_init(&list_options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&list_options, "{sv}", "handle_token", g_variant_new_string(list_token.c_str()));
    auto listed = call_request(bus_.get(), kShortcutsInterface, "ListShortcuts",
                               g_variant_new("(oa{sv})", handle, &list_options), list_token);
    // The new session stays open on this error; its handle is stored, so the next reopen closes
    // it.
    if (!listed) return std::unexpected(listed.error());
    list.reset(g_variant_lookup_value(listed->get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
  }
  // With no list every bound text stays empty, which add takes as a refusal.
  if (!list) return {};
  read_bound(session, list.get());
  bool asked = false;
  // Only shortcuts left without a key go to the daemon; one bound to another key is kept as the
  // desktop chose.
  for (auto& [id, entry] : session.entries) {
    if (!entry.bound.empty()) continue;
    const auto key = qt_key(entry.shortcut);
    if (key && bind_with_shortcut_daemon(bus_.get(), session.token, id, *key)) {
      entry.bound = entry.trigger;
      asked = true;
    }
  }
  if (asked) portal_log()->debug("keys given by the desktop's shortcut daemon for {}", session.token);
  return {};
}

void PortalGlobalShortcuts::read_bound(Session& session, GVariant* list) {
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* id = nullptr;
  GVariant* props = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
    Variant owned(props);
    const auto it = session.entries.find(id);
    // Ids that are not in the set are passed over, and an entry without a trigger_description
    // keeps its empty bound text.
    if (it == session.entries.end()) continue;
    const gchar* trigger = nullptr;
    if (g_variant_lookup(props, "trigger_description", "&s", &trigger) && trigger) it->second.bound = trigger;
    portal_log()->debug("the desktop bound {} (asked for {}) as '{}'", id, it->second.trigger, it->second.bound);
    if (!it->second.bound.empty() && !trigger_matches(it->second.bound, it->second.trigger)) {
      portal_log()->info("the desktop bound '{}' to {} instead of {}", it->second.bound, id, it->second.trigger);
    }
  }
}

Status PortalGlobalShortcuts::unregister(std::string_view shortcut) {
  auto parsed = fw::parse_shortcut(shortcut);
  if (!parsed) return std::unexpected(parsed.error());
  std::lock_guard lock(mutex_);
  for (auto& session : sessions_) {
    // Only the first set found with the shortcut is changed. The rest of that set has to be bound
    // again, so a failure here concerns the shortcuts that remain.
    if (session.entries.erase(parsed->text()) > 0) return reopen(session);
  }
  // A shortcut in neither set is no error.
  return {};
}

Status PortalGlobalShortcuts::unregister_all() {
  std::lock_guard lock(mutex_);
  for (auto& session : sessions_) {
    // With no entries left, reopen only closes the session and forgets its held keys.
    session.entries.clear();
    (void)reopen(session);
  }
  return {};
}

std::optional<std::string> PortalGlobalShortcuts::bound_trigger(std::string_view shortcut) const {
  auto parsed = fw::parse_shortcut(shortcut);
  if (!parsed) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (const auto& session : sessions_) {
    const auto it = session.entries.find(parsed->text());
    if (it == session.entries.end()) continue;
    // A key is told only when it differs from the one asked: "Ctrl+Shift+K" asked and "Meta+K"
    // bound gives "Meta+K", while "Shift+Ctrl+K" bound gives nothing.
    if (it->second.bound.empty() || trigger_matches(it->second.bound, it->second.trigger)) return std::nullopt;
    return it->second.bound;
  }
  return std::nullopt;
}

bool PortalGlobalShortcuts::any_pressed() const {
  std::lock_guard lock(mutex_);
  return !pressed_.empty();
}

}  // namespace parlavo::platform::portal
