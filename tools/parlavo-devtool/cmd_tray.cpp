// tray-menu: the tray menu built from a data folder's settings, as the tray
// would set it. tray-action: one click on a menu item, run against the data
// folder's settings and history, with the neighbours' calls printed.

#include <fmt/format.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "platform/x11/x11_clipboard.hpp"
#include "settings/settings_store.hpp"
#include "tray/menu.hpp"
#include "tray/tray_actions.hpp"
#include "tray/tray_menu.hpp"

namespace parlavo::devtool {

namespace {

// Provides two commands around the tray code: one prints the menu built for a data folder, the
// other runs a single click on it. Both fill TrayToolOptions and give the tray classes a
// PrintingNeighbours, which answers questions from those options and prints the actions asked of
// it. For a click, the same store is shared by the neighbours, the menu and the actions, so a
// change made by one is seen by the others. The click must finish before the store is flushed, and
// a requested exit is recorded and turned into the process's exit code at the very end.
struct TrayToolOptions {
  std::string data_dir;
  int gate = 1;
  std::string state = "idle";
  std::vector<std::string> devices;
  std::string in_use;
  bool local_model = false;
  bool x11_clipboard = false;
};

// The neighbours as the tool sees them: fixed answers, each call printed.
class PrintingNeighbours final : public tray::TrayNeighbours {
 public:
  // Keeps a reference, not a copy, so the options must outlive this object. The callbacks ensure
  // that by holding them in a shared pointer.
  explicit PrintingNeighbours(const TrayToolOptions& o) : options_(o) {}

  int app_gate_mode() override { return options_.gate; }
  Result<std::vector<std::string>> list_input_devices() override { return options_.devices; }
  std::optional<std::string> microphone_in_use() override {
    // An empty name stands for no device in use and is reported as an absent value, not as a
    // device with an empty name.
    if (options_.in_use.empty()) return std::nullopt;
    return options_.in_use;
  }
  // The recording manager's store step, without a stream to move.
  Status apply_microphone_priority(const std::vector<std::string>& entries) override {
    print("microphone_priority {}", nlohmann::json(entries).dump());
    // The menu command sets no store, so the request is printed and counts as a success without
    // saving.
    if (!store) return {};
    return store->update_settings([&](settings::AppSettings& s) { s.microphone_priority = entries; });
  }
  bool a_local_model_is_installed() override { return options_.local_model; }
  void cancel_current_operation() override { print("cancel"); }
  void spawn_update_check(bool user_initiated) override { print("update_check user_initiated={}", user_initiated); }
  void raise_notice(tray::NoticeRequest n) override {
    print("notice {} {} {} {}", n.level, n.title_key, n.body_key, n.action.value_or(""));
  }
  void show_main_window() override { print("show_main_window"); }
  Status emit_to_main_window(std::string_view event) override {
    print("event main {}", event);
    return {};
  }
  Status emit_settings_changed() override {
    print("event all settings-changed");
    return {};
  }
  Status copy_to_clipboard(std::string text) override {
    if (clipboard_) {
      // A failed copy returns before the line below is printed, so with a real clipboard the
      // printed line means the text was handed over.
      if (auto written = clipboard_->write_text(text); !written) return written;
    }
    // Dumping as JSON escapes line breaks, so any text stays on one output line.
    print("clipboard {}", nlohmann::json(text).dump());
    return {};
  }
  Status open_url(std::string url) override {
    print("open {}", url);
    return {};
  }
  // Records the code without ending the process, which leaves the caller time to flush the store
  // first.
  void exit_app(int code) override {
    print("exit {}", code);
    exit_code = code;
  }

  std::unique_ptr<platform::x11::X11Clipboard> clipboard_;
  // Set by tray-action after construction; it is the store the menu and the actions use.
  std::shared_ptr<settings::SettingsStore> store;
  // Optional, so that a request to exit with 0 can be told from no request at all.
  std::optional<int> exit_code;

 private:
  template <class... Args>
  void print(fmt::format_string<Args...> format, Args&&... args) {
    // std::endl flushes after each call, so a program reading the output sees the lines as they
    // happen, even while tray-action waits on standard input.
    std::cout << fmt::format(format, std::forward<Args>(args)...) << std::endl;
  }
  const TrayToolOptions& options_;
};

void add_common_options(CLI::App* cmd, TrayToolOptions& o) {
  cmd->add_option("--data-dir", o.data_dir, "Data folder whose settings are read (default: the default settings)");
  cmd->add_option("--gate", o.gate, "Account gate: 0 first run, 1 open, 2 sign-in required");
  cmd->add_option("--state", o.state, "Tray state: idle, recording or transcribing");
  cmd->add_option("--device", o.devices, "An input device's name, in listing order (repeatable)");
  cmd->add_option("--in-use", o.in_use, "The device recording would use now");
}

std::shared_ptr<settings::SettingsStore> open_store(const std::string& data_dir) {
  settings::SettingsStoreConfig config;
  // Without a folder the store is given an error in place of a path. The first branch names the
  // Result type so that both branches convert to it.
  config.data_dir = data_dir.empty() ? Result<std::filesystem::path>(fail("no data folder given"))
                                     : std::filesystem::path(data_dir);
  return std::make_shared<settings::SettingsStore>(std::move(config));
}

std::optional<tray::TrayIconState> parse_state(std::string text) {
  // Turns the shell spelling into the name being looked up: idle becomes Idle. Only the first
  // letter changes, so IDLE stays as typed. The unsigned char cast is needed because toupper is
  // undefined for negative values other than EOF.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return tray::tray_state_from_name(text);
}

// Walks the menu depth first, indenting two spaces per level, so an item at depth 2 starts after
// four spaces. A tab separates the id from the text.
void print_tree(const std::vector<fw::MenuItem>& items, int depth) {
  for (const auto& item : items) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    switch (item.kind) {
      case fw::MenuItem::Kind::Separator:
        std::cout << indent << "-\n";
        break;
      case fw::MenuItem::Kind::Check:
        std::cout << indent << (item.checked ? "[x] " : "[ ] ") << item.id << "\t" << item.text << "\n";
        break;
      default:
        std::cout << indent << item.id << "\t" << item.text << "\n";
        // Plain items and submenus share this case: an item without children makes the nested call
        // print nothing.
        print_tree(item.items, depth + 1);
    }
  }
}

}  // namespace

void register_tray_commands(CLI::App& app) {
  {
    auto o = std::make_shared<TrayToolOptions>();
    auto tree = std::make_shared<bool>(false);
    auto language = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand("tray-menu", "Print the tray menu for a data folder's settings");
    add_common_options(cmd, *o);
    cmd->add_option("--language", *language, "Build in this language instead of app_language");
    cmd->add_flag("--tree", *tree, "One line per item with its check mark and text, then the tooltip");
    cmd->callback([o, tree, language] {
      // Checked before the store is opened, so a misspelt state is a usage error with no other
      // effect.
      const auto state = parse_state(o->state);
      if (!state) throw CLI::ValidationError("--state", "idle, recording or transcribing");
      auto shared = std::make_shared<tray::TrayShared>();
      shared->state.set(*state);
      tray::TrayMenu menu(shared, open_store(o->data_dir), std::make_shared<PrintingNeighbours>(*o), nullptr);
      // An empty option becomes nullopt, which leaves the choice to app_language. The string_view
      // points into the string held by the callback, which stays alive for the whole call.
      const auto items =
          menu.update_tray_menu(language->empty() ? std::nullopt : std::optional<std::string_view>(*language));
      if (!*tree) {
        std::cout << tray::menu_shape(items) << "\n";
        return;
      }
      print_tree(items, 0);
    });
  }
  {
    auto o = std::make_shared<TrayToolOptions>();
    auto id = std::make_shared<std::string>();
    auto help_base = std::make_shared<std::string>("https://help.parlavo.example");
    auto* cmd = app.add_subcommand("tray-action", "Click one tray menu item against a data folder");
    cmd->add_option("id", *id, "The item's id, as the menu carries it")->required();
    add_common_options(cmd, *o);
    // The option is optional in the shared set but needed here, as the click works on the folder's
    // settings and history. get_option finds it only because add_common_options ran just before.
    cmd->get_option("--data-dir")->required();
    cmd->add_flag("--local-model", o->local_model, "Answer that a local model is installed");
    cmd->add_option("--help-base", *help_base, "The help site's address");
    cmd->add_flag("--x11-clipboard", o->x11_clipboard,
                  "Copy to the display's real clipboard and serve it until standard input closes");
    cmd->callback([o, id, help_base] {
      auto neighbours = std::make_shared<PrintingNeighbours>(*o);
      // Opened before anything else is built, so without a usable display the command ends before
      // the click runs.
      if (o->x11_clipboard) {
        auto clipboard = platform::x11::X11Clipboard::open();
        if (!clipboard) throw CLI::RuntimeError("no clipboard: " + clipboard.error().message, 1);
        neighbours->clipboard_ = std::move(*clipboard);
      }
      auto store = open_store(o->data_dir);
      // Must be set before the click, or a microphone change would be printed without being
      // stored.
      neighbours->store = store;
      auto menu = std::make_shared<tray::TrayMenu>(std::make_shared<tray::TrayShared>(), store, neighbours, nullptr);
      {
        // Lives in its own block so that its destructor has run, and any change from its thread
        // has reached the store, before the flush below.
        tray::TrayActions actions({.settings = store,
                                   .neighbours = neighbours,
                                   .menu = menu,
                                   .history_db = std::filesystem::path(o->data_dir) / "history.db",
                                   .help_base = *help_base});
        actions.on_tray_menu_event(*id);
      }  // a microphone switch's thread ends here
      // Writes pending changes out before `done` is printed, so a script that sees that word can
      // read the settings file.
      if (auto flushed = store->flush(); !flushed) throw CLI::RuntimeError(flushed.error().message, 1);
      std::cout << "done" << std::endl;
      // On X11 the owner of a selection supplies its content on request, so the process has to
      // stay alive for the copied text to be pasted. Closing standard input ends the wait.
      if (neighbours->clipboard_) {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
      }
      // Comes last, so the flush and the clipboard wait are over before the recorded code ends the
      // command, even when that code is 0.
      if (neighbours->exit_code) throw CLI::RuntimeError(*neighbours->exit_code);
    });
  }
}

}  // namespace parlavo::devtool
