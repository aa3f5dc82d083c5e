// parlavo-release-server: serves a folder of release files on 127.0.0.1
// until interrupted. Prints its release base on the first line.

#include <csignal>
#include <cstdio>

#include <CLI/CLI.hpp>

#include "release_server.hpp"

// Collects the options into a Config, starts the server and then waits for a signal while the
// server's own threads do the work.
int main(int argc, char** argv) {
  using parlavo::release_server::ReleaseServer;
  CLI::App app{"parlavo-release-server: release files on a loopback port, with faults"};
  ReleaseServer::Config config;
  std::string dir;
  // For this and drop_after, 0 means the fault is off, so a stall or drop before the first body
  // byte cannot be asked for from the command line.
  std::uint64_t stall_after = 0;
  std::uint64_t drop_after = 0;
  long piece_delay_ms = 0;
  int redirect_hops = 0;
  std::string redirect_base;
  bool ignore_range = false;
  bool no_length = false;
  app.add_option("--dir", dir, "Folder holding the files and their .sha256 files")->required();
  app.add_option("--port", config.port, "Port (0: any free port)");
  app.add_option("--prefix", config.prefix, "Path in front of /models/, e.g. /releases");
  app.add_flag("--ignore-range", ignore_range, "Answer ranged requests with the whole file");
  app.add_flag("--no-content-length", no_length, "Send no Content-Length");
  app.add_option("--stall-after", stall_after, "Stall every answer after this many body bytes");
  app.add_option("--drop-after", drop_after, "Close the connection after this many body bytes");
  app.add_flag("--wrong-checksum", config.faults.wrong_checksum, "Serve checksums of other content");
  app.add_option("--range-shift", config.faults.range_shift, "Serve ranges this many bytes late");
  app.add_option("--piece-delay-ms", piece_delay_ms, "Pause after every body piece");
  app.add_option("--piece-size", config.faults.piece_size, "Bytes per body piece");
  app.add_option("--redirect-hops", redirect_hops, "Redirect file requests through this many hops");
  app.add_option("--redirect-base", redirect_base, "Address the first redirect points to (default: this server)");
  CLI11_PARSE(app, argc, argv);

  config.files_dir = dir;
  // The flags name the fault while the fields name the normal behaviour, hence the negation.
  config.faults.honour_range = !ignore_range;
  config.faults.content_length = !no_length;
  if (stall_after > 0) config.faults.stall_after = stall_after;
  if (drop_after > 0) config.faults.drop_after = drop_after;
  config.faults.piece_delay = std::chrono::milliseconds(piece_delay_ms);
  // With an empty base the Location is just a path, which a client resolves against this same
  // server.
  if (redirect_hops > 0) config.faults.redirect = parlavo::release_server::Redirect{redirect_base, redirect_hops};

  // sigwait needs the signals blocked in every thread. In a thread that left them open, the
  // default action would end the process before the orderly stop below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread started below inherits the mask

  auto server = ReleaseServer::start(config);
  if (!server) {
    std::fprintf(stderr, "error: %s\n", server.error().message.c_str());
    return 1;
  }
  // Printed once the server is listening, so a script can connect as soon as it has read the line.
  // With port 0 it shows the port the system picked.
  std::printf("%s\n", (*server)->base_url().c_str());
  // Without the flush the line would sit in the buffer of a pipe while main waits below.
  std::fflush(stdout);
  int received = 0;
  // Takes the pending signal instead of running a handler, so the stop below is ordinary code on
  // the main thread.
  sigwait(&signals, &received);
  (*server)->stop();
  return 0;
}
