/*
 * Wraps SQLite's default file layer, counts the lock requests it answers with SQLITE_BUSY and lets
 * a test thread sleep until that count grows. Files opened through the layer carry a small header
 * in front of the real file object, and each file method steps over that header and forwards the
 * call; only the lock method also looks at the result. The counters are shared between the threads
 * that use connections and the one that waits, under one mutex. Open files point into this object,
 * so connections must be opened after it is built and closed before it is destroyed.
 */
#pragma once
// A pass-through SQLite file layer that tells the test when a connection
// asked for a lock and was refused because another connection holds it: the
// moment a writer starts waiting. Registered as the default while it lives.

#include <condition_variable>
#include <cstring>
#include <mutex>

#include <sqlite3.h>

namespace parlavo::history::testing {

class LockWatch {
 public:
  LockWatch() {
    base_ = sqlite3_vfs_find(nullptr);
    // Copying the whole structure keeps the real layer's functions for deleting, path names,
    // randomness and time; only the fields set below differ.
    vfs_ = *base_;
    vfs_.zName = "parlavo-lock-watch";
    // SQLite allocates this many bytes for each file it opens, so the size must cover the header
    // and the real file object that follows it.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &LockWatch::open;
    std::memset(&methods_, 0, sizeof methods_);
    // Version 1 ends with xDeviceCharacteristics: SQLite looks for no shared-memory or
    // memory-mapping methods, which stay null here.
    methods_.iVersion = 1;
    methods_.xClose = [](sqlite3_file* f) {
      auto* real = inner(f);
      int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
      return rc;
    };
    methods_.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return inner(f)->pMethods->xRead(inner(f), b, n, o); };
    methods_.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      return inner(f)->pMethods->xWrite(inner(f), b, n, o);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return inner(f)->pMethods->xTruncate(inner(f), s); };
    methods_.xSync = [](sqlite3_file* f, int flags) { return inner(f)->pMethods->xSync(inner(f), flags); };
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return inner(f)->pMethods->xFileSize(inner(f), s); };
    methods_.xLock = [](sqlite3_file* f, int level) {
      int rc = inner(f)->pMethods->xLock(inner(f), level);
      // The refusal is counted after the real layer has answered, and rc goes back unchanged, so
      // SQLite's own busy handling runs as usual.
      if (rc == SQLITE_BUSY) reinterpret_cast<File*>(f)->watch->note_refusal();
      return rc;
    };
    methods_.xUnlock = [](sqlite3_file* f, int level) { return inner(f)->pMethods->xUnlock(inner(f), level); };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
    };
    methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return inner(f)->pMethods->xFileControl(inner(f), op, arg);
    };
    methods_.xSectorSize = [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
    };
    // The 1 makes this the default layer, so connections that name no layer go through it.
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~LockWatch() {
    sqlite3_vfs_unregister(&vfs_);
    // Registering a layer that is already known only moves it, here back to the default place.
    sqlite3_vfs_register(base_, 1);
  }
  LockWatch(const LockWatch&) = delete;
  LockWatch& operator=(const LockWatch&) = delete;

  // Blocks until some connection has been refused a lock since the last
  // call.
  void wait_for_refusal() {
    std::unique_lock lock(mutex_);
    // Compares counts instead of waiting for a signal, so a refusal that came before the call is
    // not lost. Several count as one: after three refusals the call returns at once with seen_ at
    // 3, and the next waits for a fourth.
    changed_.wait(lock, [&] { return refusals_ > seen_; });
    seen_ = refusals_;
  }

 private:
  struct File {
    // Must stay the first member: SQLite hands back a sqlite3_file pointer, and the casts to File
    // rely on both having the same address.
    sqlite3_file base;
    LockWatch* watch;
  };
  static sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<File*>(f) + 1); }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    auto* self = static_cast<LockWatch*>(vfs->pAppData);
    auto* file = reinterpret_cast<File*>(f);
    // SQLite calls xClose on any file whose pMethods is set, even after a failed open, so it stays
    // null until the real open has succeeded.
    file->base.pMethods = nullptr;
    file->watch = self;
    // Passes base_ and not the copy, because the copy's pAppData now holds this object instead of
    // the real layer's own data.
    int rc = self->base_->xOpen(self->base_, name, inner(f), flags, out_flags);
    if (rc == SQLITE_OK) file->base.pMethods = &self->methods_;
    return rc;
  }

  void note_refusal() {
    {
      std::lock_guard lock(mutex_);
      ++refusals_;
    }
    changed_.notify_all();
  }

  sqlite3_vfs* base_;
  sqlite3_vfs vfs_;
  sqlite3_io_methods methods_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int refusals_ = 0;
  int seen_ = 0;
};

}  // namespace parlavo::history::testing
