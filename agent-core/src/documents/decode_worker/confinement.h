#pragma once
// What a decoding worker may still do once it has its request and its libraries: read its input
// descriptor, talk on its channel, read library data under /usr (font encodings, character maps,
// image loaders), allocate, and end. It cannot gain privileges (no_new_privs), open a socket, start a
// program, signal another process, trace one, or write, create, rename or remove any file.
//
// Two layers: a seccomp filter that refuses those calls (always; a worker whose filter cannot be
// loaded refuses the job), and a Landlock ruleset that limits every file access to reading beneath
// /usr (where the kernel has Landlock; without it the filter alone holds, and reading elsewhere stays
// possible for an exploited decoder, which still has no way to send what it read anywhere but its
// reply).

#include <linux/filter.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumadrift::agent::decode_worker {

// The worker's filter compiled ahead of the request it guards: compiling takes most of a
// millisecond, loading a compiled one a few microseconds. It names this process, so it is compiled
// and loaded in the same one. Throws Error when it cannot be compiled.
struct WorkerFilter {
  std::vector<sock_filter> program;
};
WorkerFilter compile_worker_filter();

// Applies both layers to the calling process. Throws Error when the filter cannot be loaded.
// Returns a note when Landlock could not be applied (empty when it was).
std::string confine_worker(const WorkerFilter& filter);
std::string confine_worker();  // compiles the filter, then the same

// The same two layers for a program this process is about to become with exec (launcher.h): it may
// execute `program` (and the ELF interpreter it names) and no other file, and read beneath /usr, the
// loader's cache and the one file open at `input_fd` (-1: none). Nothing else changes: no socket, no
// signal to another process, no file written.
std::string confine_program(const std::filesystem::path& program, int input_fd);

}  // namespace lumadrift::agent::decode_worker
