#include "platform/runtime/program_image.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace lumadrift::runtime {

namespace {

struct Collect {
  ImageSegment* out;
  std::size_t capacity;
  std::size_t count = 0;
};

int collect_main_program(dl_phdr_info* info, std::size_t, void* data) {
  auto& c = *static_cast<Collect*>(data);
  // The main program comes first; its name is empty.
  if (info->dlpi_name && info->dlpi_name[0] != '\0') return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0 || ph.p_memsz == 0) continue;
    if (c.count < c.capacity) c.out[c.count] = {reinterpret_cast<const void*>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz};
    ++c.count;
  }
  return 1;
}

bool traced() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (!status) return true;  // unknown: leave the pages as they are
  char line[256];
  bool tracer = true;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      tracer = std::strtol(line + 10, nullptr, 10) != 0;
      break;
    }
  }
  std::fclose(status);
  return tracer;
}

}  // namespace

std::size_t program_read_only_segments(ImageSegment* out, std::size_t capacity) {
  Collect c{out, capacity};
  dl_iterate_phdr(collect_main_program, &c);
  return c.count;
}

void release_program_image() {
  if (traced()) return;
  ImageSegment segments[8];
  const std::size_t n = program_read_only_segments(segments, std::size(segments));
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  for (std::size_t i = 0; i < n && i < std::size(segments); ++i) {
    // Whole pages inside the segment only: a page it shares with a neighbour stays.
    const auto from = (reinterpret_cast<std::uintptr_t>(segments[i].start) + page - 1) & ~(page - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(segments[i].start) + segments[i].size) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  }
}

}  // namespace lumadrift::runtime
