// fake-service: the fake of the maker's service on a loopback port. Prints
// {"base":"http://127.0.0.1:PORT"} on stdout and runs until stdin closes, so
// a test that dies never leaves it behind.

#include <unistd.h>

#include <cstdio>

#include <CLI/CLI.hpp>

#include "fake_service.hpp"
#include "recognizer.hpp"
#include "runtime/json.hpp"

// Options land straight in config, or first in a plain local where a flag has to be inverted or 0
// has to mean unset. Returns 1 with a message on stderr when the service cannot start or warm up.
// No base line is printed then, so a parent that meets end of file instead of JSON knows the start
// failed.
int main(int argc, char** argv) {
  using namespace parlavo::fake_service;
  CLI::App app{"fake-service: the maker's service, the account site and the release files on 127.0.0.1"};
  Config config;
  std::string data;
  std::string model;
  std::uint64_t stall_after = 0;
  std::uint64_t drop_after = 0;
  long piece_delay_ms = 0;
  int redirect_hops = 0;
  bool ignore_range = false;
  bool no_length = false;
  app.add_option("--data", data, "Folder of the service's files (release files under releases/)")->required();
  app.add_option("--port", config.port, "Port (0: any free port)");
  app.add_option("--model", model, "Model file for hosted recognition (default: the light tier of this build)");
  app.add_option("--release-version", config.release_version, "Version the release manifest offers");
  app.add_option("--seed-refresh-token", config.seed_refresh_token, "Refresh token of the seeded account");
  app.add_flag("--keep-accounts", config.keep_accounts,
               "Keep the accounts and their sign-ins in DATA/accounts.json across restarts");
  bool warm = false;
  app.add_flag("--warm", warm, "Load the recognition model before printing the base");
  app.add_flag("--ignore-range", ignore_range, "Answer ranged model requests with the whole file");
  app.add_flag("--no-content-length", no_length, "Send model files without Content-Length");
  app.add_option("--stall-after", stall_after, "Stall every model file answer after this many body bytes");
  app.add_option("--drop-after", drop_after, "Close model file answers after this many body bytes");
  app.add_flag("--wrong-checksum", config.release_faults.wrong_checksum, "Serve checksums of other content");
  app.add_option("--piece-delay-ms", piece_delay_ms, "Pause after every body piece of a model file");
  app.add_option("--piece-size", config.release_faults.piece_size, "Bytes per body piece of a model file");
  app.add_option("--redirect-hops", redirect_hops, "Redirect model file requests through this many hops");
  // Leaves main from inside the macro on --help or a bad option, with the exit code CLI11 chooses.
  CLI11_PARSE(app, argc, argv);

  config.data_dir = data;
  // Without --model and with no light-tier file in the build tree this is nullopt, and a
  // Recognizer built from that answers a recognition with an error instead of text.
  config.model = model.empty() ? default_model_path() : std::optional<std::filesystem::path>(model);
  config.release_faults.honour_range = !ignore_range;
  config.release_faults.content_length = !no_length;
  // 0 leaves the fault off, so neither option can ask for a stall or a drop before the first body
  // byte.
  if (stall_after > 0) config.release_faults.stall_after = stall_after;
  if (drop_after > 0) config.release_faults.drop_after = drop_after;
  config.release_faults.piece_delay = std::chrono::milliseconds(piece_delay_ms);
  // The empty base keeps the hops on this service, and false leaves .sha256 requests unredirected.
  if (redirect_hops > 0) config.release_faults.redirect = Redirect{"", redirect_hops, false};

  auto service = FakeService::start(config);
  if (!service) {
    std::fprintf(stderr, "error: %s\n", service.error().message.c_str());
    return 1;
  }
  if (warm) {
    if (auto warmed = (*service)->warm_recognizer(); !warmed) {
      std::fprintf(stderr, "error: %s\n", warmed.error().message.c_str());
      return 1;
    }
  }
  std::printf("%s\n", nlohmann::json{{"base", (*service)->base()}}.dump().c_str());
  // A piped stdout is fully buffered and main is about to block in read: without the flush the
  // parent would wait for a line still sitting in the buffer.
  std::fflush(stdout);
  char buffer[256];
  // The input itself is thrown away; 0 (end of file) and -1 (an error) both end the wait.
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  (*service)->stop();
  return 0;
}
