#pragma once
// A SQLite VFS over the default one whose main database files gather contiguous writes into runs of a
// few megabytes before handing them to the file below. The publish's scratch copy is written a page
// at a time; the kernel files 4 KiB writes as 4 KiB pages, which then cost as much again to read back
// and to drop when the copy is removed, while megabyte writes land in large pages. The bytes written
// are the same, at the same offsets.
//
// Buffered bytes reach the file before any read, size query, truncation, sync, unlock, commit and
// close, so SQLite never sees the file differ from what it wrote. Journals and other files pass
// through unbuffered.

#include <filesystem>
#include <string>

namespace lumadrift::agent::sync {

// The name the VFS is registered under (registered on first use, never as the default).
const char* coalescing_vfs_name();

// A name for `path` that a "VACUUM INTO" (or ATTACH) opens through the coalescing VFS, or the plain
// absolute path where SQLite is built without URI names (the copy is then written as before).
std::string coalescing_uri(const std::filesystem::path& path);

}  // namespace lumadrift::agent::sync
