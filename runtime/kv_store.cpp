/*
 * Loads one JSON object into a map at opening, serves reads and changes from it, and writes the
 * whole map back as one document. Each change takes the next number of a store-wide counter and
 * restarts a timer; the timer, save, flush and the destructor all end in write. mutex_ guards the
 * map and counters briefly, write_mutex_ spans a whole file write, and write_mutex_ is taken first
 * where both are held.
 */
#include "runtime/kv_store.hpp"

#include <istream>
#include <system_error>

#include "runtime/executor.hpp"
#include "runtime/file_io.hpp"
#include "runtime/stored_json.hpp"

namespace parlavo::runtime {

using nlohmann::json;

ScheduleAfter schedule_on(Executor& executor) {
  return [&executor](std::chrono::steady_clock::duration delay, std::function<void()> callback) {
    auto handle = executor.schedule_after(delay, std::move(callback));
    return CancelTimer([handle] { handle.cancel(); });
  };
}

KvStore::KvStore(Options options) : options_(std::move(options)) {}

std::shared_ptr<KvStore> KvStore::open(Options options) {
  std::shared_ptr<KvStore> store(new KvStore(std::move(options)));
  store->load_file();
  return store;
}

KvStore::~KvStore() {
  // A timer firing from here on finds its weak pointer expired, so this flush is the last chance
  // for unsaved changes.
  cancel_deferred_write();
  (void)flush();
}

void KvStore::load_file() {
  auto file = RegularFile::open(options_.path, options_.max_file_bytes);
  if (!file) {
    if (file.error().refusal != ReadRefusal::Missing) move_aside("it is " + file.error().reason);
    return;
  }
  remove_stale_temporaries(options_.path);
  std::istream text(&file->stream());
  auto read = parse_stored_json(text);
  // Asked before the parse result: a read that fails midway also cuts the text short, and the log
  // would then blame the syntax.
  if (const auto failure = file->stream_failure()) {
    move_aside("it is " + failure->reason);
    return;
  }
  if (!read) {
    move_aside("it is " + read.error().message);
    return;
  }
  json& parsed = *read;
  if (!parsed.is_object()) {
    move_aside("it does not hold a JSON object");
    return;
  }
  for (auto& [key, value] : parsed.items()) {
    entries_[key] = Entry{std::make_shared<const json>(std::move(value)), ++version_};
  }
  // Loaded content counts as written: three keys get versions 1 to 3 and both counters stand at 3,
  // so a flush before the first change writes nothing.
  written_version_ = version_;
}

// Renamed, never copied: a copy would read the same unreadable source again
// (a FIFO, /dev/zero), and a folder cannot be copied as a file.
void KvStore::move_aside(const std::string& reason) {
  auto aside = options_.path;
  aside += ".corrupt-" + std::to_string(options_.clock->unix_millis());
  std::error_code ec;
  std::filesystem::rename(options_.path, aside, ec);
  if (!ec) {
    options_.logger->warn("The settings store {} could not be read because {}; kept it as {} and started empty",
                          options_.path.string(), reason, aside.string());
  } else {
    options_.logger->warn("The settings store {} could not be read because {}, and moving it aside failed ({})",
                          options_.path.string(), reason, ec.message());
  }
}

KvStore::Entry KvStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  return it == entries_.end() ? Entry{} : it->second;
}

void KvStore::set(const std::string& key, json value) {
  auto shared = std::make_shared<const json>(std::move(value));
  std::lock_guard lock(mutex_);
  entries_[key] = Entry{std::move(shared), ++version_};
  arm_deferred_write();
}

// With the key at version 4 and the store at 9, expecting 4 stores version 10; a second call
// expecting 4 gets none. Expecting 0 sets the key only if it is absent.
std::optional<std::uint64_t> KvStore::compare_and_set(const std::string& key, json value, std::uint64_t expected) {
  auto shared = std::make_shared<const json>(std::move(value));
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  const std::uint64_t current = it == entries_.end() ? 0 : it->second.version;
  if (current != expected) return std::nullopt;
  entries_[key] = Entry{std::move(shared), ++version_};
  arm_deferred_write();
  return version_;
}

void KvStore::cancel_deferred_write() {
  if (cancel_pending_) std::exchange(cancel_pending_, nullptr)();
}

void KvStore::arm_deferred_write() {
  cancel_deferred_write();
  if (!options_.schedule) return;
  // A strong pointer would keep the store alive until the timer fired, delaying the destructor's
  // write.
  std::weak_ptr<KvStore> weak = weak_from_this();
  cancel_pending_ = options_.schedule(options_.quiet_period, [weak] {
    if (auto store = weak.lock()) (void)store->write(/*only_when_changed=*/true);
  });
}

Status KvStore::save() {
  {
    // Released before write, which locks this non-recursive mutex itself.
    std::lock_guard lock(mutex_);
    cancel_deferred_write();
  }
  return write(/*only_when_changed=*/false);
}

Status KvStore::flush() { return write(/*only_when_changed=*/true); }

Status KvStore::write(bool only_when_changed) {
  std::lock_guard write_lock(write_mutex_);
  json document = json::object();
  std::uint64_t version = 0;
  {
    // Only the snapshot is taken under mutex_, so gets and sets go on while the file is written.
    std::lock_guard lock(mutex_);
    if (only_when_changed && version_ == written_version_) return {};
    for (const auto& [key, entry] : entries_) document[key] = *entry.value;
    version = version_;
  }
  const auto text = document.dump(2, ' ', false, json::error_handler_t::replace);
  auto status = write_file_atomically(options_.path, text);
  std::function<void(const Status&)> watcher;
  {
    std::lock_guard lock(mutex_);
    // Copied so that it runs without mutex_: a watcher may call get or set, but save or flush
    // would wait for the write_mutex_ held here.
    watcher = watcher_;
    if (!status) {
      // Said once per cause: a store that keeps failing keeps being retried.
      if (last_write_error_ != status.error())
        options_.logger->warn("Failed to save the settings store: {}", status.error().message);
      last_write_error_ = status.error();
    } else {
      // Records the snapshot's version, not version_: if a set made 6 while 5 was being written,
      // the next flush still sees a difference. A failed write leaves the mark alone, so flush
      // tries again.
      written_version_ = std::max(written_version_, version);
      last_write_error_.reset();
      ++write_count_;
    }
  }
  // Still under the write lock, so a watcher hears the outcomes in order.
  if (watcher) watcher(status);
  return status;
}

void KvStore::watch_writes(std::function<void(const Status&)> watcher) {
  std::lock_guard lock(mutex_);
  watcher_ = std::move(watcher);
}

std::uint64_t KvStore::write_count() const {
  std::lock_guard lock(mutex_);
  return write_count_;
}

std::optional<Error> KvStore::last_write_error() const {
  std::lock_guard lock(mutex_);
  return last_write_error_;
}

}  // namespace parlavo::runtime
