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

// One mapping of /proc/self/smaps while its lines are read.
struct Mapping {
  std::uintptr_t from = 0, to = 0;
  bool candidate = false;  // private, read-only, of a file that still exists
  bool copied = false;     // some page is the process's own copy (written, or never from the file)
};

// "a-b perms offset dev inode path": the mapping's head line, or false for a field line.
bool read_head(const char* line, Mapping& m) {
  char perms[8] = {};
  int path_at = 0;
  unsigned long from = 0, to = 0;
  // A field line ("Rss:", "Anonymous:") never reads as two numbers joined by "-".
  if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &from, &to, perms, &path_at) < 3 || path_at == 0) return false;
  const char* path = line + path_at;
  const std::size_t length = std::strcspn(path, "\n");
  constexpr char kDeleted[] = " (deleted)";
  const bool deleted = length >= sizeof kDeleted - 1 &&
                       std::strncmp(path + length - (sizeof kDeleted - 1), kDeleted, sizeof kDeleted - 1) == 0;
  // Device mappings are not the page cache's: they are left as they are.
  const bool device = std::strncmp(path, "/dev/", 5) == 0;
  m = {from, to, path[0] == '/' && !deleted && !device && perms[1] == '-' && perms[3] == 'p', false};
  return true;
}

// A field line "Name:   N kB": true and its value when it is `name`.
bool field(const char* line, const char* name, long& kb) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(line, name, n) != 0 || line[n] != ':') return false;
  kb = std::strtol(line + n + 1, nullptr, 10);
  return true;
}

}  // namespace

std::size_t release_mapped_files() {
  if (traced()) return 0;
  std::FILE* smaps = std::fopen("/proc/self/smaps", "re");
  if (!smaps) return 0;
  std::size_t dropped = 0;
  Mapping m;
  char line[4096 + 256];
  while (std::fgets(line, sizeof line, smaps)) {
    long kb = 0;
    if (read_head(line, m)) continue;
    // A copy swapped out counts only under Swap.
    if (field(line, "Private_Dirty", kb) || field(line, "Anonymous", kb) || field(line, "Swap", kb)) {
      m.copied = m.copied || kb != 0;
    } else if (std::strncmp(line, "VmFlags:", 8) == 0) {
      // The last line of a mapping: its counts are all known.
      if (m.candidate && !m.copied && m.to > m.from &&
          madvise(reinterpret_cast<void*>(m.from), m.to - m.from, MADV_DONTNEED) == 0)
        ++dropped;
      m = {};
    }
  }
  std::fclose(smaps);
  return dropped;
}

}  // namespace lumadrift::runtime
