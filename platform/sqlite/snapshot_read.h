#pragma once
// Connections of one pool that read the same committed state as a connection already reading, so
// that a large read can be shared out among threads.
//
// The caller's connection is inside a read transaction that has already read the file, so it holds
// the file's shared lock. With a rollback journal no writer can commit while any shared lock is
// held, so a helper that takes its own lock while the caller still holds one reads exactly what the
// caller reads. Helpers are borrowed only when a connection is free at once, and each tries for its
// lock without waiting: a writer about to commit keeps new readers out while it waits for the
// caller's lock to go, so a helper that waited would wait for the writer, the writer for the
// caller, and the caller for the helper, until one of them gave up.
// A file in write-ahead mode gives each reader a snapshot of its own, and an in-memory database is
// one per connection: there no helper joins.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/sqlite/forward.h"

namespace lumadrift::sqlite {

class Pool;

class SnapshotReaders {
 public:
  // Borrows up to `most` connections of `pool` that join the snapshot of `holding`, which must stay
  // in its read transaction for as long as this object lives.
  SnapshotReaders(Pool& pool, Connection& holding, size_t most);
  SnapshotReaders(const SnapshotReaders&) = delete;
  SnapshotReaders& operator=(const SnapshotReaders&) = delete;
  ~SnapshotReaders();

  // Connections besides the caller's.
  size_t helpers() const { return helpers_.size(); }

  // Where the parts are read. In the foreground, on the caller's thread beside pooled workers. In
  // the background, every connection's share on a thread of its own started for this read at
  // background priority (runtime::become_background_thread), the caller waiting: for a read whose
  // parts are consumed while the rest are still read (a listing's pieces parsed by the page), the
  // consumer comes first on the cores. The caller's thread and the pool's workers keep their
  // priority, which an unprivileged thread could not raise back once lowered.
  enum class Threads { Foreground, Background };

  // Runs `read(connection, part)` once for each part in [0, parts), on the caller's connection and
  // the helpers' side by side, and returns when every part is read. The first failure of a part is
  // thrown once all have stopped.
  void read(size_t parts, Threads threads, const std::function<void(Connection&, size_t part)>& read);
  void read(size_t parts, const std::function<void(Connection&, size_t part)>& read) {
    this->read(parts, Threads::Foreground, read);
  }

 private:
  struct Helper;
  Connection& holding_;
  std::vector<std::unique_ptr<Helper>> helpers_;
};

}  // namespace lumadrift::sqlite
