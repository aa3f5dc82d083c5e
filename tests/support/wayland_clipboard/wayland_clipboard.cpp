// wayland-clipboard: the user's clipboard on a Wayland desktop for the
// tests, through the data-control clipboard of the platform layer.
//
//   wayland-clipboard set-text TEXT          own the clipboard with TEXT
//   wayland-clipboard set-image TYPE FILE    own it with FILE's bytes as TYPE
//   wayland-clipboard get-text               print the text (exit 3: none)
//   wayland-clipboard get-image TYPE         print the image's bytes as TYPE
//
// A set prints "owned" once the clipboard holds it, then serves it until
// another program takes the clipboard, and exits 0 then.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "platform/wayland/data_control_clipboard.hpp"

using parlavo::platform::wayland::DataControlClipboard;
using parlavo::platform::wayland::WaylandDisplay;

namespace {

int usage() {
  std::fputs("usage: wayland-clipboard set-text TEXT | set-image TYPE FILE | get-text | get-image TYPE\n", stderr);
  return 2;
}

int serve(DataControlClipboard& clipboard) {
  const auto mine = clipboard.change_count();
  std::puts("owned");
  std::fflush(stdout);
  // The counter moves when another program takes the clipboard.
  while (clipboard.change_count() == mine) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  auto connected = WaylandDisplay::connect();
  if (!connected) {
    std::fprintf(stderr, "%s\n", connected.error().message.c_str());
    return 1;
  }
  std::shared_ptr<WaylandDisplay> display = std::move(*connected);
  auto opened = DataControlClipboard::open(display);
  if (!opened || !display->start()) {
    std::fprintf(stderr, "no data-control clipboard\n");
    return 1;
  }
  auto& clipboard = **opened;
  if (command == "set-text" && argc == 3) {
    if (auto done = clipboard.write_text(argv[2]); !done) return 1;
    return serve(clipboard);
  }
  if (command == "set-image" && argc == 4) {
    std::ifstream in(argv[3], std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto done = clipboard.write_image_forms({{{argv[2], std::move(bytes)}}}); !done) return 1;
    return serve(clipboard);
  }
  if (command == "get-text" && argc == 2) {
    auto text = clipboard.read_text();
    if (!text) {
      std::fprintf(stderr, "%s\n", text.error().message.c_str());
      return 1;
    }
    if (!*text) return 3;
    std::fwrite((*text)->data(), 1, (*text)->size(), stdout);
    return 0;
  }
  if (command == "get-image" && argc == 3) {
    auto image = clipboard.read_image_forms();
    if (!image || !*image) return 3;
    for (const auto& form : (*image)->forms) {
      if (form.target != argv[2]) continue;
      std::fwrite(form.bytes.data(), 1, form.bytes.size(), stdout);
      return 0;
    }
    return 3;
  }
  return usage();
}
