#pragma once
// The one credential this device keeps between runs: the account's refresh
// token, in the desktop's credential store, and the process's record of
// whether one is stored, so the dictation gate is decided without asking the
// store at every key press. Failures never reach the callers: a read that
// fails finds no token, a write that fails answers false, a failed delete is
// ignored.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/api/credential_store.hpp"

namespace parlavo {
class Executor;
}

namespace parlavo::account {

// The store the entry lives in. The real one is the Secret Service
// (platform/secret); tests put doubles here.
using CredentialBackend = platform::CredentialStore;
using platform::Look;
using platform::LookOutcome;

// The refresh token's entry in the desktop's credential store: for the
// built-in origin (`origin` empty) service=Parlavo, user=refresh-token; for
// any other origin (a stand-in of the service on this machine) service="Parlavo
// test service", user=refresh-token and origin=<the origin>, which no look,
// write or removal of the other entry matches, so a token only ever goes back
// to the origin that issued it. A store that cannot be used is warned about
// once per entry made here, with its cause.
platform::CredentialEntry refresh_token_entry(std::string_view origin = {});

inline constexpr std::string_view kEntryService = "Parlavo";
inline constexpr std::string_view kOtherOriginEntryService = "Parlavo test service";
inline constexpr std::string_view kEntryUser = "refresh-token";
// The longest secret written, in UTF-16 code units.
inline constexpr std::size_t kMaxSecretUnits = 1280;

// What is known about the entry.
enum class StoredToken : std::uint8_t { Unknown = 0, Stored = 1, None = 2 };

// The refresh-token entry and its record, one per process (owned by the
// account state and shared with whoever applies the gate rule).
class RefreshTokenStore {
 public:
  RefreshTokenStore(std::unique_ptr<CredentialBackend> backend, Executor& executor);

  // Reads the entry (blocking) and records what it found. `may_prompt`
  // false is the bounded look of the gate readers: a locked store leaves
  // the record unknown and answers none.
  std::optional<std::string> load_refresh_token(bool may_prompt = true);
  // Writes the token (blocking); false when it is too long, not text, or
  // the store refuses it. Does not touch the record.
  bool store_refresh_token(const std::string& token);
  // Deletes the entry (blocking); every failure is ignored.
  void delete_refresh_token();

  // The same on the blocking pool, awaited. A failed task answers none and
  // leaves the record as it was.
  std::optional<std::string> read_stored_refresh_token();
  bool write_stored_refresh_token(const std::string& token);
  // Deletes on the blocking pool, then records none whatever happened.
  void forget_stored_refresh_token();

  StoredToken record() const { return record_.load(); }
  void set_record(StoredToken value) { record_.store(value); }

  // Whether a refresh token is stored, by the record when it is known, else
  // by a synchronous look on the calling thread.
  bool token_stored();

 private:
  std::unique_ptr<CredentialBackend> backend_;
  Executor& executor_;
  std::atomic<StoredToken> record_{StoredToken::Unknown};
};

// The rules a secret must pass to count as a token: valid UTF-8 and not
// blank (Unicode white space only).
bool usable_secret(std::string_view secret);
// UTF-16 code units of valid UTF-8 text.
std::size_t utf16_units(std::string_view utf8);

}  // namespace parlavo::account
