// The hotkey grammar from the shell: parses a binding string and prints its
// stored and display forms, or the parser's error.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.hpp"
#include "shortcuts/hotkey.hpp"

namespace parlavo::devtool {

void register_shortcuts_commands(CLI::App& app) {
  auto* hotkey = app.add_subcommand("hotkey", "parse a hotkey binding string and print its two forms");
  auto text = std::make_shared<std::string>();
  hotkey->add_option("binding", *text, "binding string, such as \"ctrl+space\"")->required();
  hotkey->callback([text] {
    auto parsed = shortcuts::parse_hotkey(*text);
    if (!parsed) {
      std::printf("%s\n", parsed.error().message.c_str());
      std::exit(1);
    }
    std::printf("binding=%s display=%s\n", parsed->to_binding_string().c_str(), parsed->display().c_str());
  });
}

}  // namespace parlavo::devtool
