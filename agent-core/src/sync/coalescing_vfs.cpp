/*
 * Puts a write-gathering layer between SQLite and its default VFS. SQLite opens a file through
 * x_open, which builds a CoalescingFile with the default VFS's own file behind it. For a main
 * database, x_write then collects adjoining writes in one memory run of at most 1 MiB. Nearly
 * every other file call runs flush first, so the file below is current before it is read,
 * measured, cut, synced, unlocked or closed. The remaining VFS calls go straight to g_below, which
 * coalescing_vfs_name must have set before any of these callbacks runs.
 */
#include "agent-core/src/sync/coalescing_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "agent-core/src/sync/snapshot_file.h"
#include "platform/base/error.h"

namespace lumadrift::agent::sync {

namespace {

constexpr const char* kVfsName = "lumadrift-coalesce";
constexpr size_t kRunBytes = size_t{1} << 20;
// The default VFS writes at most 128 KiB - 1 bytes per call (it masks larger lengths), so a run is
// handed down in pieces that end on 64 KiB boundaries of the file: each lands in whole large pages.
constexpr sqlite3_int64 kPiece = sqlite3_int64{64} << 10;

// The file handed to SQLite; the file of the VFS below sits right after it in the same allocation.
struct CoalescingFile {
  sqlite3_file base;
  sqlite3_file* below;
  // The run holds run_len bytes that belong at file offset run_start; with run_len 0 the run is
  // empty and run_start means nothing.
  unsigned char* run;  // null for files that pass through
  size_t run_len;
  sqlite3_int64 run_start;
};

// Set once, before the VFS is registered, and only read afterwards.
sqlite3_vfs* g_below = nullptr;

// The cast works because base is the first member, so SQLite's file pointer is also the address of
// the whole struct.
CoalescingFile* self(sqlite3_file* f) { return reinterpret_cast<CoalescingFile*>(f); }

// Writes the run to the file below and leaves it empty; with nothing buffered, including
// pass-through files, it does nothing and succeeds. The first error stops it.
int flush(CoalescingFile* f) {
  const unsigned char* data = f->run;
  sqlite3_int64 at = f->run_start;
  const sqlite3_int64 end = f->run_start + static_cast<sqlite3_int64>(f->run_len);
  // The run counts as empty before its first write, so a failed flush returns its error once and
  // the bytes are not written again by a later call.
  f->run_len = 0;
  while (at < end) {
    // A run of 100000 bytes at offset 12288 goes down as 53248 bytes up to 65536, then 46752 bytes
    // up to 112288. Only the first and last pieces can be partial.
    const sqlite3_int64 piece_end = std::min(end, (at / kPiece + 1) * kPiece);
    const auto n = static_cast<int>(piece_end - at);
    if (const int rc = f->below->pMethods->xWrite(f->below, data, n, at); rc != SQLITE_OK) return rc;
    data += n;
    at = piece_end;
  }
  return SQLITE_OK;
}

// The file below is closed and the buffer freed even when the flush fails. The flush error wins
// over the close result, because it means that written data was lost.
int x_close(sqlite3_file* file) {
  CoalescingFile* f = self(file);
  const int flushed = flush(f);
  const int rc = f->below->pMethods ? f->below->pMethods->xClose(f->below) : SQLITE_OK;
  std::free(f->run);
  f->run = nullptr;
  return flushed != SQLITE_OK ? flushed : rc;
}

int x_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  CoalescingFile* f = self(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->below->pMethods->xRead(f->below, out, amount, offset);
}

// Appends to the run while writes follow on from each other. Success here may only mean that the
// bytes are buffered; an error from the file below then surfaces in whichever later call flushes
// them.
int x_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  CoalescingFile* f = self(file);
  const auto n = static_cast<size_t>(amount);
  if (f->run == nullptr) return f->below->pMethods->xWrite(f->below, data, amount, offset);
  const bool extends = f->run_len > 0 && offset == f->run_start + static_cast<sqlite3_int64>(f->run_len);
  // A gap, a step backwards or a full run starts a new one. With 4096-byte pages, 256 fill the run
  // exactly and the 257th flushes them. Flushing before an overlapping write also keeps the newer
  // bytes on top.
  if (!extends || f->run_len + n > kRunBytes) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  if (n > kRunBytes) return f->below->pMethods->xWrite(f->below, data, amount, offset);  // SQLite's pages are smaller
  if (f->run_len == 0) f->run_start = offset;
  std::memcpy(f->run + f->run_len, data, n);
  f->run_len += n;
  return SQLITE_OK;
}

// Flushing first matters: buffered bytes beyond the new size, written after the cut, would make
// the file grow again.
int x_truncate(sqlite3_file* file, sqlite3_int64 size) {
  CoalescingFile* f = self(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->below->pMethods->xTruncate(f->below, size);
}

int x_sync(sqlite3_file* file, int flags) {
  CoalescingFile* f = self(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->below->pMethods->xSync(f->below, flags);
}

// Buffered bytes may lie past the end of the file below, whose size would otherwise come out too
// small.
int x_file_size(sqlite3_file* file, sqlite3_int64* size) {
  CoalescingFile* f = self(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->below->pMethods->xFileSize(f->below, size);
}

int x_lock(sqlite3_file* file, int level) { return self(file)->below->pMethods->xLock(self(file)->below, level); }

// Once the lock drops, other connections may read the file, so the run has to be in it by then.
int x_unlock(sqlite3_file* file, int level) {
  CoalescingFile* f = self(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->below->pMethods->xUnlock(f->below, level);
}

int x_check_reserved_lock(sqlite3_file* file, int* out) {
  return self(file)->below->pMethods->xCheckReservedLock(self(file)->below, out);
}

// Every control may look at the file below (and a commit's second phase is where a failed write must
// still fail the statement), so the run is written first.
int x_file_control(sqlite3_file* file, int op, void* arg) {
  CoalescingFile* f = self(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->below->pMethods->xFileControl(f->below, op, arg);
}

int x_sector_size(sqlite3_file* file) { return self(file)->below->pMethods->xSectorSize(self(file)->below); }

int x_device_characteristics(sqlite3_file* file) {
  return self(file)->below->pMethods->xDeviceCharacteristics(self(file)->below);
}

// Version 1: no shared memory (the scratch copy is never a write-ahead-log database) and no memory
// mapping, whose pages would bypass the run.
const sqlite3_io_methods kMethods = {
    1,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved_lock,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Opens the file below with SQLite's own flags. The methods of the outer file are set only on
// success; until then the zeroed struct tells SQLite that there is nothing to close, so each
// failure path cleans up here.
int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  CoalescingFile* f = self(file);
  std::memset(f, 0, sizeof(CoalescingFile));
  f->below = reinterpret_cast<sqlite3_file*>(f + 1);
  // Only main databases get a buffer, and the target of VACUUM INTO is opened as one. A null run
  // makes x_write pass everything through.
  if (flags & SQLITE_OPEN_MAIN_DB) {
    f->run = static_cast<unsigned char*>(std::malloc(kRunBytes));
    if (f->run == nullptr) return SQLITE_NOMEM;
  }
  const int rc = g_below->xOpen(g_below, name, f->below, flags, out_flags);
  if (rc != SQLITE_OK) {
    // SQLite calls xClose only on a file whose methods are set.
    std::free(f->run);
    f->run = nullptr;
    // A VFS may set its methods even when its open fails, and such a file still has to be closed.
    if (f->below->pMethods) f->below->pMethods->xClose(f->below);
    return rc;
  }
  f->base.pMethods = &kMethods;
  return SQLITE_OK;
}

int x_delete(sqlite3_vfs*, const char* name, int sync_dir) { return g_below->xDelete(g_below, name, sync_dir); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_below->xAccess(g_below, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_below->xFullPathname(g_below, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return g_below->xDlOpen(g_below, name); }
void x_dl_error(sqlite3_vfs*, int n, char* out) { g_below->xDlError(g_below, n, out); }
void (*x_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_below->xDlSym(g_below, handle, symbol);
}
void x_dl_close(sqlite3_vfs*, void* handle) { g_below->xDlClose(g_below, handle); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return g_below->xRandomness(g_below, n, out); }
int x_sleep(sqlite3_vfs*, int micros) { return g_below->xSleep(g_below, micros); }
int x_current_time(sqlite3_vfs*, double* out) { return g_below->xCurrentTime(g_below, out); }
int x_get_last_error(sqlite3_vfs*, int n, char* out) { return g_below->xGetLastError(g_below, n, out); }
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) { return g_below->xCurrentTimeInt64(g_below, out); }

// Static because SQLite keeps the pointer after registration.
sqlite3_vfs g_vfs{};

}  // namespace

// Registers on the first call, whichever thread makes it. If that throws, the once flag stays
// unset and the next call tries again.
const char* coalescing_vfs_name() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_below = sqlite3_vfs_find(nullptr);
    if (g_below == nullptr) throw Error("sqlite: no default VFS");
    g_vfs.iVersion = 2;
    // SQLite allocates this many bytes per file: the wrapper plus whatever the default VFS needs
    // for its own file, which x_open places right behind it.
    g_vfs.szOsFile = static_cast<int>(sizeof(CoalescingFile)) + g_below->szOsFile;
    g_vfs.mxPathname = g_below->mxPathname;
    g_vfs.zName = kVfsName;
    g_vfs.xOpen = x_open;
    g_vfs.xDelete = x_delete;
    g_vfs.xAccess = x_access;
    g_vfs.xFullPathname = x_full_pathname;
    g_vfs.xDlOpen = x_dl_open;
    g_vfs.xDlError = x_dl_error;
    g_vfs.xDlSym = x_dl_sym;
    g_vfs.xDlClose = x_dl_close;
    g_vfs.xRandomness = x_randomness;
    g_vfs.xSleep = x_sleep;
    g_vfs.xCurrentTime = x_current_time;
    g_vfs.xGetLastError = x_get_last_error;
    g_vfs.xCurrentTimeInt64 = x_current_time_int64;
    if (sqlite3_vfs_register(&g_vfs, 0) != SQLITE_OK) throw Error("sqlite: cannot register the coalescing VFS");
  });
  return kVfsName;
}

// Building the query calls coalescing_vfs_name, so the VFS is registered before SQLite can look up
// the name in the URI.
std::string coalescing_uri(const std::filesystem::path& path) {
  return file_uri(path, fmt::format("vfs={}", coalescing_vfs_name()));
}

}  // namespace lumadrift::agent::sync
