#pragma once
// What the fake service remembers between requests: accounts and their
// tokens, sign-in codes, dictionaries, seen report ids, the rank setting and
// the release on offer. Each store guards itself.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "recognizer.hpp"
#include "release_faults.hpp"
#include "runtime/error.hpp"
#include "runtime/json.hpp"

namespace parlavo::fake_service {

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
};

struct TokenOwner {
  std::uint64_t account = 0;
  std::string email;
  // Tokens are numbered in the order they were issued.
  std::uint64_t serial = 0;
};

class AccountStore {
 public:
  AccountStore(std::string email, std::string refresh_token);

  // Trades a live refresh token for a new pair; the old one is spent.
  std::optional<TokenPair> renew(const std::string& refresh_token);
  // A one-time sign-in code for the seeded account.
  std::string issue_code();
  // Trades a sign-in code once.
  std::optional<TokenPair> redeem(const std::string& code);
  // A fresh token pair for the account with this address, made on first
  // use (tools sign in as any address this way).
  TokenPair sign_in(const std::string& email);
  // The account with this address, when one has signed in.
  std::optional<std::uint64_t> account_of(const std::string& email) const;
  std::optional<TokenOwner> owner(const std::string& access_token) const;
  bool revoke(const std::string& refresh_token);
  void remove(std::uint64_t account);
  // The serial the next token will carry.
  std::uint64_t next_serial() const;
  void reset();
  // From now on the accounts and refresh tokens are kept in this file, read
  // from it first when it exists (access tokens and codes are not kept).
  Status keep_in(std::filesystem::path file);

 private:
  TokenPair issue(std::uint64_t account);
  std::uint64_t seeded_account();
  void save_locked() const;

  std::string seed_email_;
  std::string seed_refresh_;
  mutable std::mutex mutex_;
  std::uint64_t next_account_ = 1;
  std::uint64_t next_serial_ = 1;
  std::map<std::uint64_t, std::string> accounts_;
  std::map<std::string, TokenOwner> access_;
  std::map<std::string, std::uint64_t> refresh_;
  std::map<std::string, std::uint64_t> codes_;
  std::filesystem::path kept_in_;
};

// Personal dictionaries (one per account) and shared ones, with the sync
// rounds the clients run against them.
class DictionaryStore {
 public:
  // Answers a SyncRequest for dictionary `id` (0: the account's personal
  // one); nullopt when the request is malformed.
  std::optional<nlohmann::ordered_json> sync(std::uint64_t account, std::int64_t id, const nlohmann::json& request);
  void forget_personal(std::uint64_t account);

  struct Refusal {
    int status;
    nlohmann::ordered_json body;
  };
  using Answer = std::variant<nlohmann::ordered_json, Refusal>;
  Answer list(std::uint64_t account) const;
  Answer create(std::uint64_t account, const std::string& email, const std::string& name);
  Answer members(std::uint64_t account, std::int64_t id) const;
  Answer invite(std::uint64_t account, std::int64_t id, const std::string& email);
  Answer leave(std::uint64_t account, std::int64_t id);
  Answer remove_member(std::uint64_t account, std::int64_t id, std::int64_t member);
  Answer withdraw(std::uint64_t account, std::int64_t id, std::int64_t invitation);
  Answer dissolve(std::uint64_t account, std::int64_t id, std::optional<std::uint64_t> members);
  bool known(std::uint64_t account, std::int64_t id) const;
  // Another account joins dictionary `id` as a member (as if it had
  // accepted an invitation); its member id, or nullopt for an unknown
  // dictionary.
  // `account` is the address's own account when it has one.
  std::optional<std::int64_t> add_member(std::int64_t id, const std::string& email,
                                         std::optional<std::uint64_t> account = std::nullopt);
  void reset();

 private:
  struct Entry {
    std::string written_json;  // the `written` value as JSON text
    std::string source_json;
    bool deleted = false;
    std::string mark;  // `now` of the round that last changed it
    std::uint64_t writer = 0;
  };
  struct Member {
    std::int64_t id;
    std::uint64_t account;
    std::string email;
    std::string role;
  };
  struct Dictionary {
    std::string name;
    std::uint64_t owner = 0;
    std::vector<Member> members;
    std::vector<std::pair<std::int64_t, std::string>> invitations;
    std::map<std::pair<std::string, std::string>, Entry> entries;
  };
  std::string next_mark();
  std::optional<nlohmann::ordered_json> sync_entries(Dictionary& dictionary, std::uint64_t account,
                                                     const nlohmann::json& request);
  const Member* member_of(const Dictionary& dictionary, std::uint64_t account) const;

  mutable std::mutex mutex_;
  std::map<std::uint64_t, Dictionary> personal_;
  std::map<std::int64_t, Dictionary> shared_;
  std::int64_t next_id_ = 42;
  std::int64_t next_member_ = 7;
  std::int64_t last_mark_ms_ = 0;
};

// Ids of local-dictation reports seen before.
class ReportStore {
 public:
  // Counts the batch's new and repeated ids; nullopt when malformed.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> take(const nlohmann::json& batch);
  void reset();

 private:
  std::mutex mutex_;
  std::set<std::string> seen_;
};

// The update on offer: a zip of a small installation folder whose `parlavo`
// prints its version and its pid, signed with the fixture's minisign key.
class ReleaseStore {
 public:
  ReleaseStore(std::filesystem::path data_dir, std::filesystem::path signing_key, std::string platform);

  Status offer(std::string version, std::optional<std::string> notes);
  nlohmann::ordered_json manifest(const std::string& base) const;
  // The package file of the offered version, when `name` is its name.
  std::optional<std::filesystem::path> package(const std::string& name) const;
  std::filesystem::path models_dir() const { return data_dir_ / "releases" / "models"; }
  // Stand-in model files with their .sha256 beside them, where none exist.
  Status write_stand_in_models() const;
  void set_faults(ReleaseFaults faults);
  ReleaseFaults faults() const;

 private:
  std::filesystem::path data_dir_;
  std::filesystem::path signing_key_;
  std::string platform_;
  mutable std::mutex mutex_;
  std::string version_;
  std::optional<std::string> notes_;
  std::string package_name_;
  std::string signature_;
  ReleaseFaults faults_;
};

// The rank setting of each account.
class RankStore {
 public:
  bool counted(std::uint64_t account) const;
  void set_counted(std::uint64_t account, bool counted);
  void reset();

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, bool> counted_;
};

class State {
 public:
  struct Options {
    std::filesystem::path data_dir;
    std::optional<std::filesystem::path> model;
    std::string seed_email;
    std::string seed_refresh_token;
    std::filesystem::path signing_key;
    std::string platform;
  };
  explicit State(Options options);

  AccountStore accounts;
  DictionaryStore dictionaries;
  ReportStore reports;
  RankStore ranks;
  ReleaseStore releases;
  Recognizer recognizer;

  std::uint64_t next_dictation();
  // Back to the seeded start (the release on offer and its faults stay).
  void reset();

 private:
  std::mutex mutex_;
  std::uint64_t dictations_ = 0;
};

}  // namespace parlavo::fake_service
