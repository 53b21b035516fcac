#pragma once
// Keeping the evidence when a store's file is opened with a companion that SQLite will apply.
//
// SQLite cannot tell a store's own rollback journal or write-ahead log from one that belongs to
// another file: at the first read it rolls a hot "-journal" back into the file, or applies a
// "-wal", and then deletes the companion. When the companion is foreign (left by a store that was
// moved away, restored from a backup, copied in by hand) that destroys the file. So before a pool
// opens a file that has such a companion, the file and its companions are copied aside, as they
// are, into one dated set in the same folder; after the opening `PRAGMA quick_check` says whether
// the result is sound. If it is not, the file is put back as it was before this start, without the
// companion, which stays only in the copy.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace lumadrift::app {

// The companion suffixes of a store's file, in the order they are named to the user.
inline constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

// The companions that lie beside `file` now ("-journal", "-wal", "-shm", only those present).
std::vector<std::string> present_companions(const std::filesystem::path& file);

// The companions SQLite would apply or drop at open: a rollback journal that is not empty, whose
// header is not zeroed and whose file no other process holds a write lock on (a live writer's
// journal is not hot), and a write-ahead log that is not empty. Their "-shm" goes with a log.
std::vector<std::string> hot_companions(const std::filesystem::path& file);

// True when `file` is a database in rollback-journal mode (its header's read and write versions
// are 1): a write-ahead log beside such a file was never written for it, since only a file in
// write-ahead mode writes one.
bool wal_cannot_be_its_own(const std::filesystem::path& file);

// One set of copies made before an opening: the file (absent when there was none) and its
// companions, each "<name>.recovery-<UTC stamp>", mode 0600, in the file's folder.
struct RecoveryCopy {
  std::filesystem::path file;
  std::vector<std::string> companions;        // the suffixes that were copied
  std::vector<std::filesystem::path> copies;  // every copy made, the file's first when it existed
  bool file_existed = false;
};

// Copies `file` and its hot companions aside (nothing when none is hot). Each copy is written to a
// temporary name, flushed and renamed, so a set on disk is complete; a failed copy removes what it
// wrote and throws. `stamp` is the UTC time text in the names ("20261230T191042Z").
std::optional<RecoveryCopy> copy_aside(const std::filesystem::path& file, const std::string& stamp);

// After the copy's file passed its check: earlier sets of the same file are removed, so one set is
// kept. A set whose file failed its check was renamed to ".kept-" and is never removed.
void drop_earlier_copies(const RecoveryCopy& copy);

// Marks the set as the one the user is told about: "<name>.kept-<stamp>". Updates `copy`.
void keep_for_user(RecoveryCopy& copy);

// Puts the copied file back in place of `copy.file` (through a temporary name and a rename) and
// removes the companions that lie beside it now; the originals remain in the copy. When there was
// no file before, the file and its companions are removed.
void restore_from_copy(const RecoveryCopy& copy);

// `PRAGMA quick_check` on its own connection: "ok", or the first problem it reports (or the error
// of opening or reading the file).
std::string quick_check_file(const std::filesystem::path& file);

// The UTC time now as "YYYYMMDDTHHMMSSZ".
std::string recovery_stamp();

// An opening's failure that names the file it concerns, and what was done to it on the way.
// The messages are the failure's own, unchanged.
class DatabaseFileError : public Error {
 public:
  DatabaseFileError(const Error& cause, std::filesystem::path file);
  DatabaseFileError(const std::exception& cause, std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }
  // The copy made before this opening, when a companion was hot.
  std::optional<RecoveryCopy> copy;
  // Whether the file was put back from the copy.
  bool restored = false;

 private:
  std::filesystem::path file_;
};

}  // namespace lumadrift::app
