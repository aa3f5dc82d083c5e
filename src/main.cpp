#include <CLI/CLI.hpp>

// Process entry. The options and the run sequence grow here as the shell's
// subsystems land; today the program describes itself and exits.
int main(int argc, char** argv) {
  CLI::App app{"Parlavo: dictation into any application", "parlavo"};
  CLI11_PARSE(app, argc, argv);
  std::puts(app.help().c_str());
  return 0;
}
