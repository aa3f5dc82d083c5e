#pragma once
// A fake of the maker's service for tests and for trying clients by hand: one
// loopback port (127.0.0.1 only) that serves the service's API, the account
// site's sign-in pages, the hosted recognition stream (WebSocket on the same
// port) and the release files, each with a correct default behaviour. Tests
// script answers per route, read the journal of every request, and hold and
// release answers. Everything here is also reachable over HTTP under
// kControlPrefix, for shell scripts and other processes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal.hpp"
#include "release_faults.hpp"
#include "runtime/error.hpp"
#include "script.hpp"

namespace parlavo::fake_service {

// No client of the real service ever asks for a path under this prefix.
inline constexpr std::string_view kControlPrefix = "/_fake-service/";

// Largest request body taken: an upload of 12 MiB of WAV with its multipart
// framing, or a support message carrying an 8 MiB recording in Base64.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
// Largest stream taken: 300 s of 16 kHz audio, and a second more.
inline constexpr std::uint64_t kMaxStreamSamples = 4'800'000 + 16'000;

struct Config {
  // The release files live under <data_dir>/releases.
  std::filesystem::path data_dir;
  std::uint16_t port = 0;  // 0: any free port
  // The light tier used for hosted recognition.
  std::optional<std::filesystem::path> model;
  std::string seed_email = "seed@example.org";
  std::string seed_refresh_token = "seed-refresh-token";
  // The minisign secret key the update package is signed with.
  std::filesystem::path signing_key;
  std::string platform = "linux-x86_64";
  // The version the manifest offers (1.0.5 is the running version: no update).
  std::string release_version = "1.0.6";
  std::optional<std::string> release_notes = "- Faster start\n- Fixes";
  // Writes small stand-in files for the model tiers where none exist.
  bool stand_in_models = true;
  // Keeps the accounts and their refresh tokens in <data_dir>/accounts.json,
  // so a device stays signed in across restarts of the service.
  bool keep_accounts = false;
  ReleaseFaults release_faults;
};

// The test key pair of the fixture (the test build trusts its public key).
std::filesystem::path test_signing_key();
std::filesystem::path test_public_key();

class FakeService {
 public:
  static Result<std::unique_ptr<FakeService>> start(Config config);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>": api_base, site_base and the release origin.
  std::string base() const;
  // base() + "/releases": where the model files are looked up.
  std::string release_base() const;
  std::string seed_refresh_token() const;

  void load(Rule rule);
  void load(std::vector<Rule> rules);
  // Lets every answer go on that waits on a hold or stall of this name.
  void release(std::string_view name);
  // Waits until `count` requests matching method and path (patterns as in
  // rules) are in the journal.
  bool wait_for(std::string_view method, std::string_view path, std::size_t count,
                std::chrono::milliseconds timeout) const;
  // Waits until `count` answers wait on a hold or stall of this name since
  // the last reset.
  bool wait_for_held(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const;
  std::vector<JournalEntry> journal() const;
  // Forgets rules and journal, releases every hold, and takes accounts,
  // dictionaries, reports and rank settings back to the seeded start.
  void reset();

  // A refresh token of the account with this address (made on first use).
  std::string sign_in(std::string_view email);

  // Another account joins shared dictionary `id`: the account of that
  // address when it has signed in, else one of its own; its member id.
  Result<std::int64_t> add_member(std::int64_t id, std::string email);

  // Loads the recognition model before the first request, as a running
  // service has it: the first recognition then takes no longer than others.
  Status warm_recognizer();

  void set_release_faults(ReleaseFaults faults);
  ReleaseFaults release_faults() const;
  Status offer_release(std::string version, std::optional<std::string> notes);

  // Closes the listener and every connection and joins their threads.
  void stop();

  class Impl;

 private:
  explicit FakeService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlavo::fake_service
