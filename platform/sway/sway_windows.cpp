/*
 * Keeps track of sway's focused window and runs queries and commands against sway. start() opens
 * two connections: the "sway-windows" thread reads events from one in listen(), while requests and
 * their replies use the other under queries_mutex_, so that no event can turn up in place of a
 * reply. take_event() and reread_focus() store the outcome under mutex_, where focused() picks it
 * up without any traffic to sway. The destructor wakes the thread and joins it before the members
 * go away.
 */
#include "platform/sway/sway_windows.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/log.hpp"

namespace parlavo::platform::sway {
namespace {

const std::shared_ptr<spdlog::logger>& sway_log() {
  static const auto instance = log::get("parlavo_app_lib::sway");
  return instance;
}

bool is_window_node(const nlohmann::json& node) {
  const auto type = node.value("type", std::string());
  return type == "con" || type == "floating_con";
}

std::string string_of(const nlohmann::json& node, const char* key) {
  // value() throws when the key is there but holds null or another type, so the type is checked
  // first and such a field reads as empty.
  const auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Depth first over the tiled and floating children.
template <typename Match>
const nlohmann::json* find_node(const nlohmann::json& node, const Match& match) {
  // A node is tested before its children, so the outermost match wins. The result points into the
  // tree passed in and is valid only as long as that tree.
  if (match(node)) return &node;
  for (const char* children : {"nodes", "floating_nodes"}) {
    const auto it = node.find(children);
    if (it == node.end() || !it->is_array()) continue;
    for (const auto& child : *it) {
      if (const auto* found = find_node(child, match)) return found;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<SwayWindow> window_of(const nlohmann::json& container) {
  if (!container.is_object() || !is_window_node(container)) return std::nullopt;
  SwayWindow window;
  window.id = container.value("id", std::uint64_t{0});
  window.pid = container.value("pid", 0);
  window.app_id = string_of(container, "app_id");
  if (const auto props = container.find("window_properties"); props != container.end() && props->is_object()) {
    window.x11_instance = string_of(*props, "instance");
    window.x11_class = string_of(*props, "class");
  }
  window.visible = container.value("visible", true);
  return window;
}

std::optional<SwayWindow> focused_window(const nlohmann::json& tree) {
  // The focused node may be a workspace; window_of then rejects its type and the answer is
  // nothing.
  const auto* node = find_node(tree, [](const nlohmann::json& n) { return n.value("focused", false); });
  return node ? window_of(*node) : std::nullopt;
}

std::optional<SwayWindow> find_window(const nlohmann::json& tree, std::uint64_t id) {
  const auto* node = find_node(tree, [id](const nlohmann::json& n) {
    return is_window_node(n) && n.value("id", std::uint64_t{0}) == id;
  });
  return node ? window_of(*node) : std::nullopt;
}

Result<std::shared_ptr<SwayWindows>> SwayWindows::start(std::string socket_path) {
  std::shared_ptr<SwayWindows> out(new SwayWindows());
  auto queries = SwayIpc::connect(socket_path);
  if (!queries) return std::unexpected(queries.error());
  out->queries_ = std::move(*queries);
  auto events = SwayIpc::connect(socket_path);
  if (!events) return std::unexpected(events.error());
  out->events_ = std::move(*events);
  // Subscribed before the tree is read: a focus change in between waits on the events connection
  // and is applied once the thread runs. The other way round it would be lost.
  auto subscribed = out->events_->request(IpcType::Subscribe, R"(["window","workspace"])");
  if (!subscribed) return std::unexpected(subscribed.error());
  if (!subscribed->value("success", false)) return fail("sway refused the subscription to window events");
  // The focus now; the events keep it from here on.
  auto tree = out->queries_->request(IpcType::GetTree);
  if (!tree) return std::unexpected(tree.error());
  out->focused_ = focused_window(*tree);
  out->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (out->wake_fd_ < 0) return fail(std::string("eventfd: ") + std::strerror(errno));
  // Started last, since listen() uses events_ and wake_fd_ and focused_ was set above without the
  // lock. The thread gets a plain pointer: a shared one would keep the object alive and its
  // destructor, which stops the thread, would not run.
  out->thread_ = NamedThread("sway-windows", [self = out.get()](std::stop_token stop) { self->listen(stop); });
  return out;
}

SwayWindows::~SwayWindows() {
  thread_.request_stop();
  // The stop request alone does not end a poll without a timeout; this write does. The descriptor
  // is still -1 when start() failed early.
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  // Closed only after the join, as the thread polls it until then.
  if (wake_fd_ >= 0) close(wake_fd_);
}

void SwayWindows::listen(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{events_->fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) break;
    // A hang-up or error goes on to read(), whose failure ends the loop; skipped, it would make
    // poll return at once over and over.
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    auto message = events_->read();
    if (!message) {
      sway_log()->warn("sway's window events stopped: {}", message.error().message);
      break;
    }
    if (message->type == static_cast<std::uint32_t>(IpcType::WindowEvent)) take_event(message->payload);
    if (message->type == static_cast<std::uint32_t>(IpcType::WorkspaceEvent) &&
        message->payload.value("change", std::string()) == "focus") {
      reread_focus();
    }
  }
}

void SwayWindows::take_event(const nlohmann::json& event) {
  const auto change = event.value("change", std::string());
  const auto container = event.find("container");
  const auto window = container != event.end() ? window_of(*container) : std::nullopt;
  std::lock_guard lock(mutex_);
  // Counted before the window check, so an event that describes no window still moves events().
  ++events_seen_;
  if (!window) return;
  if (change == "focus") {
    focused_ = window;
  } else if (change == "close") {
    // With window 7 focused, the close of 9 changes nothing and the close of 7 leaves no focus.
    if (focused_ && focused_->id == window->id) focused_.reset();
  } else if (focused_ && focused_->id == window->id) {
    // A title, a move to the scratchpad, an app id set late.
    focused_ = window;
  }
}

void SwayWindows::reread_focus() {
  nlohmann::json tree;
  {
    // The reply is awaited without mutex_, so focused() does not wait for sway. The two mutexes
    // are not held together, which rules out a deadlock between them. After a failed read the
    // earlier focus stays.
    std::lock_guard lock(queries_mutex_);
    auto read = queries_->request(IpcType::GetTree);
    if (!read) {
      sway_log()->warn("sway's window tree could not be read: {}", read.error().message);
      return;
    }
    tree = std::move(*read);
  }
  std::lock_guard lock(mutex_);
  ++events_seen_;
  focused_ = focused_window(tree);
}

std::optional<SwayWindow> SwayWindows::focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

std::uint64_t SwayWindows::events() const {
  std::lock_guard lock(mutex_);
  return events_seen_;
}

std::optional<SwayWindow> SwayWindows::window(std::uint64_t id) {
  std::lock_guard lock(queries_mutex_);
  auto tree = queries_->request(IpcType::GetTree);
  if (!tree) {
    sway_log()->warn("sway's window tree could not be read: {}", tree.error().message);
    // A failed query looks the same to the caller as a window that is gone; only the log tells
    // them apart.
    return std::nullopt;
  }
  return find_window(*tree, id);
}

Status SwayWindows::run_command(std::string_view command) {
  // Held until the reply is in, so that two callers cannot take each other's replies.
  std::lock_guard lock(queries_mutex_);
  return queries_->run_command(command);
}

// For id 12 the command is "[con_id=12] focus".
Status SwayWindows::focus(std::uint64_t id) { return run_command("[con_id=" + std::to_string(id) + "] focus"); }

Result<std::string> SwayWindows::binding_mode() {
  std::lock_guard lock(queries_mutex_);
  auto state = queries_->request(IpcType::GetBindingState);
  if (!state) return std::unexpected(state.error());
  return state->value("name", std::string("default"));
}

}  // namespace parlavo::platform::sway
