#pragma once
// The grep tool's search: one file (a large one a window at a time) or a folder tree, scanned on
// several pool workers and added in walk order, within the limits the arguments set.

#include <cstddef>
#include <cstdint>
#include <string>

#include "agent-core/src/files/tool_fs.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::agent::tools {

struct GrepArgs;

// How one file larger than `threshold` is searched: a window of whole lines at a time, so memory
// stays near `block` bytes (twice that at most) whatever the file's size, with context lines and
// multi-line matches alike. What it gives up against reading the whole file:
// - a multi-line match is found only when it ends within `span` bytes of where its first line starts
//   (1 MiB by default); a longer one is missed or ends sooner;
// - before-context reaches back at most `context_bytes`;
// - a line longer than twice `block` is searched in pieces, and in multi-line mode a line longer
//   than `block` minus `span` lets a match that starts in it end where the window does;
// - `\A` and `\z` match at the file's start and end only where a window starts or ends there.
struct GrepStreaming {
  uint64_t threshold = uint64_t{8} * 1024 * 1024;
  size_t block = size_t{8} * 1024 * 1024;
  size_t span = size_t{1024} * 1024;  // at most half of `block`
  size_t* peak_bytes = nullptr;       // when set, raised to the most bytes a window has held
  size_t context_bytes = size_t{8} * 1024 * 1024;
};

// The search itself (blocking): the result text, or an Error with "Grep error: ...".
std::string run_search(const Fs& fs, const GrepArgs& args, const std::string& search_path,
                       const runtime::CancellationToken& cancel, const GrepStreaming& streaming = {});

}  // namespace lumadrift::agent::tools
