/*
 * Keeps everything the fake service remembers between requests: accounts with their tokens,
 * dictionaries, report ids, rank choices and the release on offer. Each store guards its own data
 * with its own mutex; its public methods take that lock, and helpers such as issue,
 * seeded_account, save_locked and sync_entries expect it to be held already. Accounts live in
 * memory and, once keep_in has named a file, are also written there after changes. A release is
 * built on disk as a small zip, signed by an external program, and only then put on offer. State
 * owns the stores and resets the ones that hold user data.
 */
#include "state.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <random>

#include "engine/transcribe/checksum/sha256.hpp"

// Passed to posix_spawnp so that the child runs with this process's environment.
extern char** environ;

namespace parlavo::fake_service {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// Gives two digits per byte, so 16 bytes make 32 characters; a byte 0xA7 becomes "a7". The
// generator is per thread, so callers need no lock around it.
std::string random_hex(std::size_t bytes) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto byte = static_cast<unsigned>(generator() & 0xFF);
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

// The fields have a fixed width, so for four-digit years comparing two results as strings orders
// them by time, which sync_entries relies on. For example, 1500 gives "1970-01-01T00:00:01.500Z".
std::string rfc3339_ms(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

// Replaces the whole file. The error from creating the directories is not looked at here: if the
// directory is missing, the open fails and the stream test below reports it.
Status write_file(const fs::path& path, std::string_view bytes) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return fail("cannot write " + path.string());
  return {};
}

// The CRC-32 that zip uses, one table lookup per byte; the table is built on the first call. Empty
// input gives 0, and "123456789" gives 0xCBF43926.
std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Eight shift steps work out in advance what one whole byte does to the checksum.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const char ch : bytes) crc = table[(crc ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFU;
}

// Zip numbers are little-endian whatever the host is: 0x0403 is written as the bytes 03 04. Bits
// above the lowest 16 are dropped.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so 0x04034b50 comes out as 50 4b 03 04, the "PK" that opens a zip.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct ZipFile {
  std::string name;
  std::string content;
  // The full Unix mode including the file type bits, such as 0100755 for a regular executable
  // file.
  std::uint32_t mode;
};

// A zip archive of stored (uncompressed) files with their Unix modes.
std::string zip_archive(const std::vector<ZipFile>& files) {
  std::string out;
  std::string directory;
  for (const auto& file : files) {
    // Taken before the local header is written, because the directory entry must point at that
    // header's first byte. Offsets and sizes are 32-bit, so the archive has to stay below 4 GiB.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto crc = crc32(file.content);
    const auto size = static_cast<std::uint32_t>(file.content.size());
    put32(out, 0x04034b50);
    put16(out, 10);    // version needed
    put16(out, 0);     // flags
    put16(out, 0);     // stored
    put16(out, 0);     // time
    // The day sits in the low five bits, the month in the next four and the years since 1980
    // above: 1 << 5 | 1 is 0x21. A fixed date keeps the archive the same for the same files.
    put16(out, 0x21);  // date: 1980-01-01
    put32(out, crc);
    // Compressed size, then uncompressed size; they are equal because the content is stored as it
    // is.
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(file.name.size()));
    put16(out, 0);
    out += file.name;
    out += file.content;
    // The directory repeats the header's facts and is collected separately, since it has to follow
    // the data of the last file.
    put32(directory, 0x02014b50);
    // The high byte, 3, names Unix as the host system; it tells an unpacker to read a Unix mode
    // from the external attributes below.
    put16(directory, (3 << 8) | 10);  // made on Unix
    put16(directory, 10);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, size);
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(file.name.size()));
    // Four empty fields: extra length, comment length, disk number and internal attributes.
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    // The mode belongs in the upper half of the external attributes: 0100755 is 0x81ED and is
    // stored as 0x81ED0000. Without it the unpacked program would not be marked executable.
    put32(directory, file.mode << 16);
    put32(directory, offset);
    directory += file.name;
  }
  // Must be read before the directory is appended, while the size of out is still the place where
  // the directory starts.
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  // The end record, from which readers find the directory. The two zeros after it are disk
  // numbers, and the file count appears twice: for this disk and in total.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(files.size()));
  put16(out, static_cast<std::uint32_t>(files.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

// Runs a program found through PATH, waits for it, and succeeds only on exit code 0. The arguments
// are taken by value because argv needs pointers to writable strings that live until the spawn.
Status run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads end of file on its input instead of waiting for someone to type, and its
  // output is dropped. Its error stream stays that of this process.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so anything but 0 means that no child was
  // started and there is nothing to wait for.
  if (spawned != 0) return fail("cannot run " + args[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and counts as failed too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(args[0] + " failed");
  return {};
}

// Gives the field as JSON text so that two values can be compared as strings. A missing field and
// a null both give null, the string "null" keeps its quotes and so stays different, and any other
// type gives nullopt.
std::optional<std::string> string_or_null_json(const json& entry, const char* key) {
  if (!entry.contains(key)) return "null";
  const auto& value = entry[key];
  if (!value.is_string() && !value.is_null()) return std::nullopt;
  return value.dump();
}

}  // namespace

// A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
// file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- accounts -------------------------------------------------------------

AccountStore::AccountStore(std::string email, std::string refresh_token)
    : seed_email_(std::move(email)), seed_refresh_(std::move(refresh_token)) {
  // No file has been named yet at this point, so the save inside reset writes nothing.
  reset();
}

// Goes back to the seeded account as number 1 with its known refresh token. The token serial is
// left alone, so tokens issued after a reset still have higher serials than those issued before.
void AccountStore::reset() {
  std::lock_guard lock(mutex_);
  accounts_.clear();
  access_.clear();
  refresh_.clear();
  codes_.clear();
  next_account_ = 1;
  accounts_[next_account_] = seed_email_;
  refresh_[seed_refresh_] = next_account_++;
  save_locked();
}

// The caller holds mutex_ and passes an account that exists; for an unknown number the lookup
// below would add one with an empty address. Earlier access tokens of the account stay valid.
TokenPair AccountStore::issue(std::uint64_t account) {
  const auto serial = next_serial_++;
  TokenPair pair{"at-" + std::to_string(serial) + "-" + random_hex(16),
                 "rt-" + std::to_string(serial) + "-" + random_hex(16)};
  access_[pair.access_token] = {account, accounts_[account], serial};
  refresh_[pair.refresh_token] = account;
  save_locked();
  return pair;
}

// Searches by address, not by number, because the seeded account may have been removed. It is then
// made again under a new number: if 1 was removed and 2 is next, it becomes 2.
std::uint64_t AccountStore::seeded_account() {
  for (const auto& [id, email] : accounts_) {
    if (email == seed_email_) return id;
  }
  accounts_[next_account_] = seed_email_;
  return next_account_++;
}

// Finds the account by its exact address, or opens one on first sight. The counter has already
// moved on when issue saves, so the kept file never hands the same number out again.
TokenPair AccountStore::sign_in(const std::string& email) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, known] : accounts_) {
    if (known == email) return issue(id);
  }
  accounts_[next_account_] = email;
  return issue(next_account_++);
}

// Unlike sign_in, this opens no account for an unknown address.
std::optional<std::uint64_t> AccountStore::account_of(const std::string& email) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, known] : accounts_) {
    if (known == email) return id;
  }
  return std::nullopt;
}

// A refresh token works once: it is erased and a new pair takes its place, so a second try with
// the old one gives nullopt.
std::optional<TokenPair> AccountStore::renew(const std::string& refresh_token) {
  std::lock_guard lock(mutex_);
  const auto found = refresh_.find(refresh_token);
  if (found == refresh_.end()) return std::nullopt;
  // Copied out first, because the erase makes the iterator invalid.
  const auto account = found->second;
  refresh_.erase(found);
  return issue(account);
}

std::string AccountStore::issue_code() {
  std::lock_guard lock(mutex_);
  auto code = "code-" + random_hex(12);
  codes_[code] = seeded_account();
  // Codes are not part of the kept file; the save is for the account that seeded_account may just
  // have made.
  save_locked();
  return code;
}

// Redeeming uses the code up, even when no tokens come of it.
std::optional<TokenPair> AccountStore::redeem(const std::string& code) {
  std::lock_guard lock(mutex_);
  const auto found = codes_.find(code);
  if (found == codes_.end()) return std::nullopt;
  const auto account = found->second;
  codes_.erase(found);
  // keep_in replaces the accounts but not the codes, so a code can outlive its account; issue
  // would then make a nameless one.
  if (!accounts_.contains(account)) return std::nullopt;
  return issue(account);
}

std::optional<TokenOwner> AccountStore::owner(const std::string& access_token) const {
  std::lock_guard lock(mutex_);
  const auto found = access_.find(access_token);
  if (found == access_.end()) return std::nullopt;
  return found->second;
}

// Only the refresh token goes; access tokens already issued keep working. False means that the
// token was not known.
bool AccountStore::revoke(const std::string& refresh_token) {
  std::lock_guard lock(mutex_);
  const bool revoked = refresh_.erase(refresh_token) > 0;
  save_locked();
  return revoked;
}

// Clears every trace of the account, so its tokens and open codes stop working at once. Its number
// is not given out again before a reset, since the counter does not go back.
void AccountStore::remove(std::uint64_t account) {
  std::lock_guard lock(mutex_);
  accounts_.erase(account);
  std::erase_if(access_, [&](const auto& item) { return item.second.account == account; });
  std::erase_if(refresh_, [&](const auto& item) { return item.second == account; });
  std::erase_if(codes_, [&](const auto& item) { return item.second == account; });
  save_locked();
}

// Names the file that later changes are saved to. If it cannot be opened for reading, the present
// accounts are written to it; if it can, its content replaces them. Access tokens and codes are
// not in the file, so those in memory stay as they are.
Status AccountStore::keep_in(fs::path file) {
  std::lock_guard lock(mutex_);
  kept_in_ = std::move(file);
  std::ifstream in(kept_in_);
  if (!in) {
    save_locked();
    return {};
  }
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // tests.
  const auto kept = json::parse(in, nullptr, false);
  if (kept.is_discarded() || !kept.is_object()) return fail("the kept accounts are unreadable: " + kept_in_.string());
  try {
    // Emptied first, so that the seeded account made by the constructor does not mix with the kept
    // ones.
    accounts_.clear();
    refresh_.clear();
    // JSON object keys are strings, so save_locked writes the numbers as text and they are turned
    // back here. A key that is no number throws and ends in the catch below.
    for (const auto& [id, email] : kept.at("accounts").items()) accounts_[std::stoull(id)] = email.get<std::string>();
    for (const auto& [token, id] : kept.at("refresh").items()) refresh_[token] = id.get<std::uint64_t>();
    next_account_ = kept.at("next_account").get<std::uint64_t>();
    next_serial_ = kept.at("next_serial").get<std::uint64_t>();
  } catch (const std::exception& e) {
    return fail("the kept accounts are unreadable: " + kept_in_.string() + ": " + e.what());
  }
  return {};
}

// Written whole to a new file that then takes the old one's place.
void AccountStore::save_locked() const {
  // Without a file the accounts live in memory only.
  if (kept_in_.empty()) return;
  json kept = {{"accounts", json::object()}, {"refresh", refresh_}, {"next_account", next_account_},
               {"next_serial", next_serial_}};
  for (const auto& [id, email] : accounts_) kept["accounts"][std::to_string(id)] = email;
  const auto fresh = fs::path(kept_in_.string() + ".new");
  // Refresh tokens: readable by the owner only, from the first byte on.
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Giving up here leaves the previously kept file untouched.
  if (fd < 0) return;
  const std::string text = kept.dump() + "\n";
  std::size_t written = 0;
  // A write may take fewer bytes than asked for, so the loop goes on from where the last one
  // stopped.
  while (written < text.size()) {
    const auto n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  std::error_code ec;
  // Only a complete file is moved into place. The rename swaps it in one step, so a reader finds
  // either the old accounts or the new ones, never half a file.
  if (written == text.size()) fs::rename(fresh, kept_in_, ec);
}

// The serial that the next token pair will get; every pair issued so far has a lower one, which
// lets a caller tell older tokens from newer ones.
std::uint64_t AccountStore::next_serial() const {
  std::lock_guard lock(mutex_);
  return next_serial_;
}

// ---- dictionaries ---------------------------------------------------------

std::string DictionaryStore::next_mark() {
  // Strictly rising marks, so a round always sees the changes after its own.
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Two calls in the same millisecond, say 1000, give 1000 and 1001. The marks also keep rising
  // when the system clock is set back.
  last_mark_ms_ = std::max<std::int64_t>(now, last_mark_ms_ + 1);
  return rfc3339_ms(last_mark_ms_);
}

// One sync round: takes the device's entries, then its removals, and answers with what the device
// lacks. A badly formed request gives nullopt. The caller holds the store's mutex_.
std::optional<ordered_json> DictionaryStore::sync_entries(Dictionary& dictionary, std::uint64_t account,
                                                          const json& request) {
  if (!request.is_object() || !request.contains("entries") || !request["entries"].is_array()) return std::nullopt;
  const auto& since_value = request.value("since", json());
  if (!since_value.is_null() && !since_value.is_string()) return std::nullopt;
  // Empty means a first round, in which an entry sent by the device is stored even if it was
  // deleted here earlier.
  const std::string since = since_value.is_string() ? since_value.get<std::string>() : "";
  const auto removed = request.value("removed", json::array());
  if (!removed.is_array()) return std::nullopt;
  // The whole round shares one mark, also returned as "now". If the device sends it back as
  // "since", its own deletions do not count as later than it and are not reported to it as news.
  const auto mark = next_mark();
  std::set<std::pair<std::string, std::string>> sent;
  ordered_json answers = ordered_json::array();
  for (const auto& entry : request["entries"]) {
    if (!entry.is_object() || !entry.value("kind", json()).is_string() || !entry.value("spoken", json()).is_string()) {
      return std::nullopt;
    }
    const auto written = string_or_null_json(entry, "written");
    const auto source = string_or_null_json(entry, "source");
    if (!written || !source) return std::nullopt;
    const std::pair key{entry["kind"].get<std::string>(), entry["spoken"].get<std::string>()};
    // Noted before the deletion check, so the closing loop leaves out each key the device sent,
    // whichever way it was handled.
    sent.insert(key);
    auto found = dictionary.entries.find(key);
    if (found != dictionary.entries.end() && found->second.deleted && !since.empty() && found->second.mark > since) {
      // Deleted elsewhere after this device's last round: it goes here too.
      answers.push_back({{"kind", key.first}, {"spoken", key.second}, {"deleted", true}});
      continue;
    }
    // An unchanged entry keeps its mark and writer. A changed, new or revived one gets this
    // round's mark and names this account as writer, which "mine" is later based on.
    if (found == dictionary.entries.end() || found->second.deleted || found->second.written_json != *written ||
        found->second.source_json != *source) {
      dictionary.entries[key] = {*written, *source, false, mark, account};
    }
  }
  for (const auto& key_json : removed) {
    if (!key_json.is_object() || !key_json.value("kind", json()).is_string() ||
        !key_json.value("spoken", json()).is_string()) {
      return std::nullopt;
    }
    const std::pair key{key_json["kind"].get<std::string>(), key_json["spoken"].get<std::string>()};
    if (auto found = dictionary.entries.find(key); found != dictionary.entries.end() && !found->second.deleted) {
      // Marked as deleted rather than erased, so that other devices which still send the entry can
      // be told that it is gone.
      found->second.deleted = true;
      found->second.mark = mark;
    }
  }
  // The answer holds all other live entries, not just those changed after "since".
  for (const auto& [key, entry] : dictionary.entries) {
    if (entry.deleted || sent.contains(key)) continue;
    answers.push_back({{"kind", key.first},
                       {"spoken", key.second},
                       {"written", ordered_json::parse(entry.written_json)},
                       {"source", ordered_json::parse(entry.source_json)},
                       {"mine", entry.writer == account}});
  }
  return ordered_json{{"now", mark}, {"entries", answers}};
}

// Id 0 is the account's personal dictionary, which comes into being on first use. Any other id
// needs membership, and nullopt stands for an unknown dictionary, a non-member and a bad request
// alike.
std::optional<ordered_json> DictionaryStore::sync(std::uint64_t account, std::int64_t id, const json& request) {
  std::lock_guard lock(mutex_);
  if (id == 0) return sync_entries(personal_[account], account, request);
  auto found = shared_.find(id);
  if (found == shared_.end() || member_of(found->second, account) == nullptr) return std::nullopt;
  return sync_entries(found->second, account, request);
}

void DictionaryStore::forget_personal(std::uint64_t account) {
  std::lock_guard lock(mutex_);
  personal_.erase(account);
}

// The pointer leads into the dictionary's member list, so it may be used only while mutex_ is held
// and the list is unchanged. A non-member gives nullptr.
const DictionaryStore::Member* DictionaryStore::member_of(const Dictionary& dictionary, std::uint64_t account) const {
  for (const auto& member : dictionary.members) {
    if (member.account == account) return &member;
  }
  return nullptr;
}

bool DictionaryStore::known(std::uint64_t account, std::int64_t id) const {
  std::lock_guard lock(mutex_);
  const auto found = shared_.find(id);
  return found != shared_.end() && member_of(found->second, account) != nullptr;
}

namespace {
// Builds the error answer that the methods below share: an HTTP status and a JSON body with the
// label under "error".
DictionaryStore::Refusal refusal(int status, std::string label) {
  return {status, ordered_json{{"error", std::move(label)}}};
}
}  // namespace

DictionaryStore::Answer DictionaryStore::list(std::uint64_t account) const {
  std::lock_guard lock(mutex_);
  ordered_json items = ordered_json::array();
  for (const auto& [id, dictionary] : shared_) {
    if (const auto* member = member_of(dictionary, account)) {
      items.push_back({{"id", id}, {"name", dictionary.name}, {"role", member->role}});
    }
  }
  return ordered_json{{"dictionaries", items}};
}

// The length limit counts bytes, so 60 letters of two UTF-8 bytes each are already too long.
DictionaryStore::Answer DictionaryStore::create(std::uint64_t account, const std::string& email,
                                                const std::string& name) {
  std::lock_guard lock(mutex_);
  if (name.empty() || name.size() > 100) return refusal(400, "bad_name");
  std::size_t owned = 0;
  // Only owned dictionaries count towards the limit of ten; joined ones do not.
  for (const auto& [id, dictionary] : shared_) owned += dictionary.owner == account ? 1 : 0;
  if (owned >= 10) return refusal(400, "too_many");
  const auto id = next_id_++;
  Dictionary dictionary;
  dictionary.name = name;
  dictionary.owner = account;
  // The owner is a member too, so membership checks need no special case. Members and invitations
  // draw their ids from the same counter.
  dictionary.members.push_back({next_member_++, account, email, "owner"});
  shared_[id] = std::move(dictionary);
  return ordered_json{{"id", id}, {"name", name}, {"role", "owner"}};
}

DictionaryStore::Answer DictionaryStore::members(std::uint64_t account, std::int64_t id) const {
  std::lock_guard lock(mutex_);
  const auto found = shared_.find(id);
  // An outsider gets the same answer as for an id that does not exist. The other methods on a
  // shared dictionary do likewise.
  if (found == shared_.end() || member_of(found->second, account) == nullptr) return refusal(404, "no_such_dictionary");
  const auto& dictionary = found->second;
  ordered_json roster;
  roster["members"] = ordered_json::array();
  for (const auto& m : dictionary.members) {
    roster["members"].push_back({{"id", m.id}, {"email", m.email}, {"role", m.role}, {"you", m.account == account}});
  }
  // Only the owner sees open invitations; for other members the key is missing altogether.
  if (dictionary.owner == account) {
    roster["invitations"] = ordered_json::array();
    for (const auto& [invitation, email] : dictionary.invitations) {
      roster["invitations"].push_back({{"id", invitation}, {"email", email}});
    }
  }
  return roster;
}

DictionaryStore::Answer DictionaryStore::invite(std::uint64_t account, std::int64_t id, const std::string& email) {
  std::lock_guard lock(mutex_);
  auto found = shared_.find(id);
  if (found == shared_.end() || member_of(found->second, account) == nullptr) return refusal(404, "no_such_dictionary");
  if (found->second.owner != account) return refusal(403, "not_the_owner");
  if (email.find('@') == std::string::npos) return refusal(400, "bad_email");
  // This only records the invitation; the member list changes through add_member.
  found->second.invitations.emplace_back(next_member_++, email);
  return ordered_json::object();
}

DictionaryStore::Answer DictionaryStore::leave(std::uint64_t account, std::int64_t id) {
  std::lock_guard lock(mutex_);
  auto found = shared_.find(id);
  if (found == shared_.end() || member_of(found->second, account) == nullptr) return refusal(404, "no_such_dictionary");
  // The owner can end the dictionary with dissolve but cannot leave it, so a shared dictionary
  // always has its owner among the members.
  if (found->second.owner == account) return refusal(409, "owner_stays");
  std::erase_if(found->second.members, [&](const Member& m) { return m.account == account; });
  return ordered_json::object();
}

// Here member is the id shown by members(), not an account number.
DictionaryStore::Answer DictionaryStore::remove_member(std::uint64_t account, std::int64_t id, std::int64_t member) {
  std::lock_guard lock(mutex_);
  auto found = shared_.find(id);
  if (found == shared_.end() || member_of(found->second, account) == nullptr) return refusal(404, "no_such_dictionary");
  auto& dictionary = found->second;
  if (dictionary.owner != account) return refusal(403, "not_the_owner");
  const auto target = std::find_if(dictionary.members.begin(), dictionary.members.end(),
                                   [&](const Member& m) { return m.id == member; });
  if (target == dictionary.members.end()) return refusal(404, "no_such_member");
  // Only the owner gets this far, so a match means that the owner picked their own entry.
  if (target->account == account) return refusal(409, "owner_stays");
  dictionary.members.erase(target);
  return ordered_json::object();
}

DictionaryStore::Answer DictionaryStore::withdraw(std::uint64_t account, std::int64_t id, std::int64_t invitation) {
  std::lock_guard lock(mutex_);
  auto found = shared_.find(id);
  if (found == shared_.end() || member_of(found->second, account) == nullptr) return refusal(404, "no_such_dictionary");
  if (found->second.owner != account) return refusal(403, "not_the_owner");
  if (std::erase_if(found->second.invitations, [&](const auto& item) { return item.first == invitation; }) == 0) {
    return refusal(404, "no_such_invitation");
  }
  return ordered_json::object();
}

DictionaryStore::Answer DictionaryStore::dissolve(std::uint64_t account, std::int64_t id,
                                                  std::optional<std::uint64_t> members) {
  std::lock_guard lock(mutex_);
  auto found = shared_.find(id);
  if (found == shared_.end() || member_of(found->second, account) == nullptr) return refusal(404, "no_such_dictionary");
  if (found->second.owner != account) return refusal(403, "not_the_owner");
  // Cannot wrap below zero, because the owner is always in the list.
  const auto others = found->second.members.size() - 1;
  // The caller must name the exact number of other members. With three members, leaving the count
  // out or passing 1 is refused with "members": 2, and passing 2 goes through. An owner who is
  // alone needs no count.
  if (others > 0 && members != others) {
    return Refusal{409, ordered_json{{"error", "members_attached"}, {"members", others}}};
  }
  shared_.erase(found);
  return ordered_json::object();
}

std::optional<std::int64_t> DictionaryStore::add_member(std::int64_t id, const std::string& email,
                                                        std::optional<std::uint64_t> account) {
  std::lock_guard lock(mutex_);
  auto found = shared_.find(id);
  if (found == shared_.end()) return std::nullopt;
  // Accounts that only ever join from outside get numbers of their own.
  if (!account) account = (std::uint64_t{1} << 40) + static_cast<std::uint64_t>(next_member_);
  // The made-up account number above uses the counter before it moves on: with 7 next, it is 2^40
  // + 7, far above the numbers that sign-ins count up from 1.
  const auto member = next_member_++;
  found->second.members.push_back({member, *account, email, "member"});
  return member;
}

// Ids start over, so the first dictionary after a reset is 42 and its owner is member 7. The last
// mark is kept, so marks go on rising across resets.
void DictionaryStore::reset() {
  std::lock_guard lock(mutex_);
  personal_.clear();
  shared_.clear();
  next_id_ = 42;
  next_member_ = 7;
}

// ---- reports, rank --------------------------------------------------------

std::optional<std::pair<std::uint64_t, std::uint64_t>> ReportStore::take(const json& batch) {
  if (!batch.is_object() || !batch.contains("dictations") || !batch["dictations"].is_array()) return std::nullopt;
  std::lock_guard lock(mutex_);
  std::uint64_t accepted = 0;
  std::uint64_t duplicates = 0;
  for (const auto& report : batch["dictations"]) {
    if (!report.is_object() || !report.value("id", json()).is_string()) return std::nullopt;
    // The insert tells whether the id is new, within this batch or since the last reset. Ids a, b,
    // a in a first batch give 2 accepted and 1 duplicate.
    if (seen_.insert(report["id"].get<std::string>()).second)
      ++accepted;
    else
      ++duplicates;
  }
  return std::pair{accepted, duplicates};
}

void ReportStore::reset() {
  std::lock_guard lock(mutex_);
  seen_.clear();
}

bool RankStore::counted(std::uint64_t account) const {
  std::lock_guard lock(mutex_);
  const auto found = counted_.find(account);
  // An account that has never chosen counts as counted.
  return found == counted_.end() || found->second;
}

void RankStore::set_counted(std::uint64_t account, bool counted) {
  std::lock_guard lock(mutex_);
  counted_[account] = counted;
}

void RankStore::reset() {
  std::lock_guard lock(mutex_);
  counted_.clear();
}

// ---- releases -------------------------------------------------------------

ReleaseStore::ReleaseStore(fs::path data_dir, fs::path signing_key, std::string platform)
    : data_dir_(std::move(data_dir)), signing_key_(std::move(signing_key)), platform_(std::move(platform)) {}

// Packs a shell script as the new program, signs it and puts it on offer in place of the previous
// release. When writing or signing fails, the previous offer stays.
Status ReleaseStore::offer(std::string version, std::optional<std::string> notes) {
  const std::string name = "Parlavo_" + version + ".zip";
  const fs::path package = data_dir_ / "releases" / "stable" / name;
  // The pid line lets a test see that the new program took the process over,
  // and the cmdline line what it was started with (NULs as spaces).
  const std::string script = "#!/bin/sh\necho \"parlavo " + version + "\"\necho \"pid $$\"\n" +
                             "echo \"cmdline $(tr '\\0' ' ' </proc/$$/cmdline)\"\n";
  if (auto written = write_file(package, zip_archive({{"parlavo/parlavo", script, 0100755}})); !written) return written;
  const fs::path signature = fs::path(package) += ".minisig";
  if (auto signed_ = run({"minisign", "-S", "-s", signing_key_.string(), "-m", package.string(), "-x",
                          signature.string(), "-t", "file:" + name + "\tversion:" + version});
      !signed_) {
    return signed_;
  }
  // Locked only after the slow file and signing work, so manifest goes on answering with the old
  // release until all fields change together.
  std::lock_guard lock(mutex_);
  version_ = std::move(version);
  notes_ = std::move(notes);
  package_name_ = name;
  signature_ = read_file(signature);
  return {};
}

ordered_json ReleaseStore::manifest(const std::string& base) const {
  std::lock_guard lock(mutex_);
  ordered_json out;
  out["version"] = version_;
  // The key is left out, not set to null, when the release has no notes.
  if (notes_) out["notes"] = *notes_;
  out["pub_date"] = "2026-01-15T10:00:00Z";
  out["platforms"][platform_] = {{"signature", signature_}, {"url", base + "/releases/stable/" + package_name_}};
  return out;
}

std::optional<fs::path> ReleaseStore::package(const std::string& name) const {
  std::lock_guard lock(mutex_);
  // Only the exact name of the current release matches, so older packages still on disk are not
  // handed out. An empty name would match as long as nothing has been offered.
  if (name.empty() || name != package_name_) return std::nullopt;
  return data_dir_ / "releases" / "stable" / name;
}

Status ReleaseStore::write_stand_in_models() const {
  for (const std::string tier : {"light", "strong"}) {
    const std::string name = "parlavo-tier-" + tier + "-1.0.0.gguf";
    const fs::path file = models_dir() / name;
    // A model file that is already there is left as it is, so later starts do no work for it.
    if (fs::exists(file)) continue;
    std::string content;
    for (int i = 0; i < 4096; ++i) content += "stand-in " + name + " " + std::to_string(i) + "\n";
    if (auto written = write_file(file, content); !written) return written;
    auto sum = model_checksum::sha256_file(file);
    if (!sum) return std::unexpected(sum.error());
    // Hash, two spaces and the file name, the line format that sha256sum writes and checks.
    if (auto written = write_file(fs::path(file) += ".sha256", *sum + "  " + name + "\n"); !written) return written;
  }
  return {};
}

void ReleaseStore::set_faults(ReleaseFaults faults) {
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
}

// Gives out a copy, so the caller can read it without holding the lock.
ReleaseFaults ReleaseStore::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

// ---- state ----------------------------------------------------------------

State::State(Options options)
    : accounts(options.seed_email, options.seed_refresh_token),
      releases(options.data_dir, options.signing_key, options.platform),
      recognizer(options.model) {}

// The number is raised and read under one lock, so no two dictations share one, not even across a
// reset.
std::uint64_t State::next_dictation() {
  std::lock_guard lock(mutex_);
  return ++dictations_;
}

// The release on offer, its faults, the recognizer and the dictation count stay. Each store locks
// only for its own reset, so a request running meanwhile can find some already emptied and others
// not.
void State::reset() {
  accounts.reset();
  dictionaries.reset();
  reports.reset();
  ranks.reset();
}

}  // namespace parlavo::fake_service
