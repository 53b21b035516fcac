#include "platform/runtime/program_image.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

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
    if (c.count < c.capacity)
      c.out[c.count] = {reinterpret_cast<const void*>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz};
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

namespace {

// Address ranges of /proc/self/smaps mappings holding a page of the process's own: written, a copy
// made by the loader's relocations, or swapped out.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> mappings_with_copies() {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> out;
  std::FILE* smaps = std::fopen("/proc/self/smaps", "re");
  if (!smaps) return out;
  std::uintptr_t from = 0, to = 0;
  bool copied = false;
  char line[4096 + 256];
  while (std::fgets(line, sizeof line, smaps)) {
    unsigned long a = 0, b = 0;
    long kb = 0;
    char name[32] = {};
    // A field line ("Rss:", "Anonymous:") never reads as two numbers joined by "-".
    if (std::sscanf(line, "%lx-%lx ", &a, &b) == 2) {
      from = a;
      to = b;
      copied = false;
    } else if (std::sscanf(line, "%31[^:]: %ld kB", name, &kb) == 2) {
      if (kb != 0 && (std::strcmp(name, "Private_Dirty") == 0 || std::strcmp(name, "Anonymous") == 0 ||
                      std::strcmp(name, "Swap") == 0))
        copied = true;
    } else if (std::strncmp(line, "VmFlags:", 8) == 0 && copied) {
      out.emplace_back(from, to);
    }
  }
  std::fclose(smaps);
  return out;
}

// An object whose code the loader patched in place (text relocations): its read-only pages are copies.
bool has_text_relocations(const dl_phdr_info* info) {
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_DYNAMIC) continue;
    for (const auto* d = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + ph.p_vaddr); d->d_tag != DT_NULL; ++d) {
      if (d->d_tag == DT_TEXTREL || (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL) != 0)) return true;
    }
  }
  return false;
}

struct Release {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> copies;
  std::uintptr_t page = 0;
  std::size_t dropped = 0;
};

// Called with the loader's list locked: an object listed here cannot be unloaded, and its pages
// unmapped and the range taken by other memory, until the call returns.
int release_object(dl_phdr_info* info, std::size_t, void* data) {
  auto& r = *static_cast<Release*>(data);
  // The program itself (no name) has its own release; the kernel's vDSO has no file.
  if (!info->dlpi_name || info->dlpi_name[0] != '/' || has_text_relocations(info)) return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0 || ph.p_memsz == 0) continue;
    const auto start = info->dlpi_addr + ph.p_vaddr;
    const auto from = (start + r.page - 1) & ~(r.page - 1);
    const auto to = (start + ph.p_memsz) & ~(r.page - 1);
    if (to <= from) continue;
    bool copied = false;
    for (const auto& [a, b] : r.copies) copied = copied || (a < to && b > from);
    if (!copied && madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0) ++r.dropped;
  }
  return 0;
}

}  // namespace

std::size_t release_loaded_libraries() {
  if (traced()) return 0;
  Release r{mappings_with_copies(), static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE))};
  dl_iterate_phdr(release_object, &r);
  return r.dropped;
}

}  // namespace lumadrift::runtime
