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
};

// The limits of a document (PDF, Office) and of an image.
Limits document_limits();
Limits image_limits();

// The worker's arguments that carry the kernel-held limits.
std::vector<std::string> limit_arguments(const Limits& limits);

// Whether the worker's address space is limited: not in a build with AddressSanitizer, whose shadow
// reserves terabytes of it before main (such a build tests everything but the memory limit).
bool address_space_limited();

// In the worker: reads the limits from its arguments and applies them to itself (address space,
// CPU time with SIGXCPU at the limit and a kill a second later, no core file, no file growth).
// Throws Error for arguments it does not know.
void apply_limit_arguments(int argc, char** argv);

}  // namespace lumadrift::agent::decode_worker
