#pragma once
// Garbage collection of stored attachment files, once per start: file rows that no live message has
// used for a day are tombstoned, then stored files that no live file row names and that are at least
// an hour old are removed from the attachments folder's "files". The "fetch" folder is never swept.
#include <chrono>
#include <cstdint>
#include <filesystem>

namespace lumadrift::sqlite {
class Pool;
}

namespace lumadrift::app {
class Database;
}

namespace lumadrift::app::attachment_gc {

inline constexpr std::chrono::seconds kUnlinkedRowAge{86'400};
inline constexpr std::chrono::seconds kBlobGracePeriod{3'600};

// Both passes, each logged; never throws.
void run(const Database& db, const std::filesystem::path& attachments_dir);

// Rows tombstoned (payload blanked, deleted_at and updated_at set). Database errors pass through.
int64_t tombstone_unlinked_files(sqlite::Pool& main_db);

// Files removed from `files_dir` (top level only). A query failure passes through; a folder that
// cannot be listed ends the pass with 0.
uint64_t sweep_local_blobs(sqlite::Pool& main_db, const std::filesystem::path& files_dir,
                           std::chrono::nanoseconds grace, std::chrono::system_clock::time_point now);

}  // namespace lumadrift::app::attachment_gc
