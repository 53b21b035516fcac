#pragma once
// The program's own file pages. The loader maps the executable's code and read-only data from the
// file, and every page a call reaches stays in the process's resident set: the start's passes, the
// migrations and the front end's compressed files touch most of them once, and an idle window then
// holds megabytes of code and data it no longer runs or reads. They are clean copies of the file,
// so they can be dropped from the process's map and come back from the page cache (a minor fault,
// without reading the disk) when a call reaches them again.

#include <cstddef>

namespace lumadrift::runtime {

struct ImageSegment {
  const void* start;
  std::size_t size;
};

// The main program's loaded segments that are neither writable nor written: its headers and symbol
// tables, its code, its read-only data. The segment that holds relocated data is writable in the
// program's headers (its read-only tail is made so only after relocation) and is never listed: its
// pages are private copies that dropping would lose.
std::size_t program_read_only_segments(ImageSegment* out, std::size_t capacity);

// Drops the resident pages of the read-only segments from the process's map (they stay in the page
// cache). Nothing when a debugger traces the process: its breakpoints are private copies of code
// pages. Safe from any thread at any time: a thread that runs the code meanwhile faults it back.
void release_program_image();

// The same for the libraries the process has loaded: the read-only segments (code, constants) of
// each, except pages the kernel counts as the process's own copy (/proc/self/smaps) and libraries
// whose code the loader patched. A library's code that the start ran once (its relocation and symbol
// tables, the store's migrations in SQLite, the certificate store's set-up) stays out of the idle
// process; what a later call runs comes back from the page cache. Each library is released while
// the loader's list is locked, so none can be unloaded and its range reused meanwhile. Returns the
// number of segments dropped. Nothing when a debugger traces the process.
std::size_t release_loaded_libraries();

}  // namespace lumadrift::runtime
