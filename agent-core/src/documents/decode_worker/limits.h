#pragma once
// What one decoding job may cost. The address space and the CPU time are limits the kernel holds the
// worker to (it sets them on itself before it reads anything); the deadline and the step are watched
// by the caller, which kills the worker's process group when either passes. The step bounds the time
// between two progress reports, so one hostile page cannot use the whole document's time.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace lumadrift::agent::decode_worker {

struct Limits {
  uint64_t memory_bytes = 512ull * 1024 * 1024;
  std::chrono::seconds cpu{60};
  std::chrono::milliseconds deadline{60'000};
  std::chrono::milliseconds step{4'000};
  // Address space a program's own libraries take beyond what it allocates. Zero (a worker): the
  // address space is memory_bytes. Otherwise memory_bytes bounds the program's private data
  // (RLIMIT_DATA: its heap, anonymous maps and thread stacks) and its address space is
  // memory_bytes + mapped_bytes: ffmpeg maps some 260 MB of shared libraries before it reads a byte.
  uint64_t mapped_bytes = 0;
};

// The limits of a document (PDF, Office), of an image and of one ffprobe or ffmpeg run on a video.
Limits document_limits();
Limits image_limits();
Limits video_limits();

// The worker's arguments that carry the kernel-held limits.
std::vector<std::string> limit_arguments(const Limits& limits);

// Whether the worker's address space is limited: not in a build with AddressSanitizer, whose shadow
// reserves terabytes of it before main (such a build tests everything but the memory limit).
bool address_space_limited();

// Reads the limits from the arguments limit_arguments made (the deadline and step are the caller's).
// Throws Error for arguments it does not know, or when the memory or CPU limit is missing.
Limits parse_limit_arguments(int argc, char** argv);

// Applies the limits to this process: address space (and private data, see mapped_bytes), CPU time
// with SIGXCPU at the limit and a kill a second later, no core file, no file growth. `before_exec`:
// the limits are for the program this process becomes next, so they hold even in a build whose
// own address space is not limited.
void apply_limits(const Limits& limits, bool before_exec = false);

// In the worker: both of the above.
void apply_limit_arguments(int argc, char** argv);

}  // namespace lumadrift::agent::decode_worker
