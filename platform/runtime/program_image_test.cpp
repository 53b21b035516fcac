#include "platform/runtime/program_image.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace lumadrift::runtime {
namespace {

std::vector<ImageSegment> segments() {
  std::vector<ImageSegment> out(16);
  out.resize(program_read_only_segments(out.data(), out.size()));
  return out;
}

bool listed(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  for (const auto& s : segments()) {
    const auto from = reinterpret_cast<std::uintptr_t>(s.start);
    if (at >= from && at < from + s.size) return true;
  }
  return false;
}

// Resident kB of the mapping that holds `address`, from /proc/self/smaps.
long resident_kb(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
      inside = at >= from && at < to;
    } else if (inside && line.rfind("Rss:", 0) == 0) {
      return std::stol(line.substr(4));
    }
  }
  return -1;
}

// Read-only data the compiler lays out as it is (in the program's read-only data), and data that
// holds addresses, which the loader writes at start (relocated data, never listed).
constexpr char kText[] = "a constant text of the program";
const char* const kTable[] = {"first", "second", "third"};
int mutable_counter = 0;

struct Shape {
  virtual ~Shape() = default;
  virtual int sides() const = 0;
};
struct Square : Shape {
  int sides() const override { return 4; }
};

// Every byte of every listed segment, summed: it makes them all resident. The sanitizer's red zones
// between globals lie in those segments too, so the read is not checked.
__attribute__((no_sanitize("address"))) std::uint64_t checksum() {
  std::uint64_t sum = 0;
  for (const auto& s : segments()) {
    const auto* bytes = static_cast<const volatile unsigned char*>(s.start);
    for (std::size_t i = 0; i < s.size; ++i) sum = sum * 31 + bytes[i];
  }
  return sum;
}

TEST(ProgramImage, ListsCodeAndConstantsButNotDataTheLoaderOrProgramWrites) {
  ASSERT_FALSE(segments().empty());
  EXPECT_TRUE(listed(reinterpret_cast<const void*>(&checksum))) << "code";
  EXPECT_TRUE(listed(kText)) << "read-only data";
  EXPECT_FALSE(listed(&kTable)) << "relocated data";
  EXPECT_FALSE(listed(&mutable_counter)) << "writable data";
}

TEST(ProgramImage, DroppedPagesLeaveTheMapAndComeBackUnchanged) {
  const std::uint64_t before = checksum();
  const long resident = resident_kb(kText);
  ASSERT_GT(resident, 0);

  release_program_image();
  const long after = resident_kb(kText);
  EXPECT_LT(after, resident / 2) << "resident kB of the read-only data: " << resident << " before";

  // Code, constants, relocated pointers and virtual calls all still work, and the pages that come
  // back hold what they held.
  EXPECT_EQ(checksum(), before);
  EXPECT_STREQ(kText, "a constant text of the program");
  EXPECT_STREQ(kTable[2], "third");
  std::unique_ptr<Shape> shape = std::make_unique<Square>();
  EXPECT_EQ(shape->sides(), 4);
  ++mutable_counter;
  EXPECT_EQ(mutable_counter, 1);
}

TEST(LoadedLibraries, TheirCodeLeavesTheMapAndComesBackUnchanged) {
  const std::string version = gnu_get_libc_version();
  const auto* code = reinterpret_cast<const void*>(&gnu_get_libc_version);
  const long library = resident_kb(code);
  ASSERT_GT(library, 0);

  EXPECT_GT(release_loaded_libraries(), 1u);
  EXPECT_LT(resident_kb(code), library) << "the C library's code";

  EXPECT_EQ(gnu_get_libc_version(), version);
  EXPECT_EQ(checksum(), checksum());
}

TEST(LoadedLibraries, PagesTheProcessCopiedStay) {
  // A library's code page written once (as a debugger's breakpoint or patched code would be):
  // dropping it would bring back the file's bytes. A library this test alone uses, whose code no
  // other call runs while the page is changed.
  void* zstd = dlopen("libzstd.so.1", RTLD_NOW);
  ASSERT_NE(zstd, nullptr) << dlerror();
  void* symbol = dlsym(zstd, "ZSTD_versionNumber");
  ASSERT_NE(symbol, nullptr);
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto* at = reinterpret_cast<unsigned char*>(reinterpret_cast<std::uintptr_t>(symbol) & ~(page - 1));
  const unsigned char original = at[0];
  const auto write = [&](unsigned char value) {
    ASSERT_EQ(mprotect(at, page, PROT_READ | PROT_WRITE), 0);
    at[0] = value;
    ASSERT_EQ(mprotect(at, page, PROT_READ | PROT_EXEC), 0);
  };
  write(static_cast<unsigned char>(original ^ 0xff));

  release_loaded_libraries();
  EXPECT_EQ(at[0], static_cast<unsigned char>(original ^ 0xff));

  write(original);
  dlclose(zstd);
}

}  // namespace
}  // namespace lumadrift::runtime
