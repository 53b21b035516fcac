#include "agent-core/src/files/tool_fs.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "agent-core/src/testing/temp_tree.h"

namespace lumadrift::agent::tools {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

TEST(StdFs, MetadataFollowsLinksAndExistsIsFalseForBrokenOnes) {
  TempTree tree;
  StdFs sfs;
  fs::create_directories(tree.root / "dir");
  fs::create_directory_symlink(tree.root / "dir", tree.root / "to-dir");
  fs::create_symlink(tree.root / "missing", tree.root / "broken");
  EXPECT_TRUE(sfs.metadata(tree.root / "to-dir").is_dir);
  EXPECT_FALSE(sfs.exists(tree.root / "broken"));
  const auto file = tree.file("f.txt", "hello");
  const auto m = sfs.metadata(file);
  EXPECT_TRUE(m.is_file);
  EXPECT_EQ(m.len, 5u);
  EXPECT_TRUE(m.modified);
  EXPECT_THROW(sfs.read(tree.root / "nope"), IoError);
  EXPECT_EQ(sfs.read(file), "hello");
}

// A stream from open costs its buffer, whatever the file's size: the first lines of a sparse file
// of 8 GiB (no disk space taken) are read under an address-space limit far below the file.
TEST(StdFs, OpenStreamsFromTheDescriptor) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reserves address space far past the limit this test sets";
#else
  TempTree tree;
  const auto file = tree.file("huge.txt", "first\nsecond\nthird\n");
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
    ::close(fd);
  }
  const auto read_first_lines = [&] {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
    const rlimit cap{limit, limit};
    ::setrlimit(RLIMIT_AS, &cap);
    const auto in = StdFs().open(file);
    std::string a, b, c;
    std::getline(*in, a);
    std::getline(*in, b);
    std::getline(*in, c);
    std::exit(a == "first" && b == "second" && c == "third" ? 0 : 1);
  };
  EXPECT_EXIT(read_first_lines(), ::testing::ExitedWithCode(0), "");
  EXPECT_THROW(StdFs().open(tree.root / "nope"), IoError);
  // A read that fails midway fails the stream's read, not as the file's end: the memory file of a
  // process is a regular file whose first page (address 0) cannot be read.
  const auto failing = StdFs().open(fs::path("/proc") / std::to_string(::getpid()) / "mem");
  std::string line;
  EXPECT_THROW(std::getline(*failing, line), IoError);
#endif
}

TEST(StdFs, ReadAtMostReadsFilesUpToTheSizeAndFailsAsReadDoes) {
  TempTree tree;
  StdFs sfs;
  const auto file = tree.file("f.txt", "hello");
  EXPECT_EQ(sfs.read_at_most(file, 5), "hello");
  EXPECT_EQ(sfs.read_at_most(file, 4), std::nullopt);
  EXPECT_EQ(sfs.read_at_most(tree.file("empty.txt", ""), 0), "");
  const std::string big(200000, 'b');
  EXPECT_EQ(sfs.read_at_most(tree.file("big.txt", big), big.size()), big);
  EXPECT_THROW(sfs.read_at_most(tree.root / "nope", 10), IoError);
  EXPECT_THROW(sfs.read_at_most(tree.root, 1 << 20), IoError);
}

// The buffer kept from file to file gives each file's own bytes, whatever it held before; a file is
// over the limit by its size or by what the read finds, so a system file that reports no size and
// never ends is refused instead of read until the memory runs out.
TEST(StdFs, ReadIntoReusesTheBufferAndNeverReadsPastTheLimit) {
  TempTree tree;
  StdFs sfs;
  std::string buffer;
  const std::string big(200000, 'b');
  const struct {
    fs::path file;
    uint64_t limit;
    std::optional<std::string> expected;
  } cases[] = {
      {tree.file("big.txt", big), big.size(), big}, {tree.file("small.txt", "hello"), 5, "hello"},
      {tree.file("empty.txt", ""), 0, ""},          {tree.root / "small.txt", 4, std::nullopt},
      {tree.root / "big.txt", 1000, std::nullopt},  {tree.root / "big.txt", big.size(), big},
  };
  for (const auto& c : cases) {
    const auto got = sfs.read_into(c.file, c.limit, buffer);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.expected) << c.file;
  }
  // Reads of whole pages, so the file gives something to every read until the limit.
  std::string paged;
  ASSERT_EQ(sfs.read_into(tree.file("page.txt", std::string(4095, 'p')), 4096, paged)->size(), 4095u);
  try {
    EXPECT_EQ(sfs.read_into("/proc/" + std::to_string(::getpid()) + "/pagemap", 1 << 20, paged), std::nullopt);
  } catch (const IoError&) {  // a read of the last byte before the limit: not a whole entry of this file
  }
  EXPECT_LE(paged.size(), (size_t{1} << 20) + 1);
  EXPECT_THROW(sfs.read_into(tree.root / "nope", 10, buffer), IoError);
  EXPECT_THROW(sfs.read_into(tree.root, 1 << 20, buffer), IoError);
}

// A write replaces the file by a rename beside it: links and hard links at the name are left alone,
// the replaced file's mode is kept, a read-only file stays unwritten, and a link on the way fails.
TEST(StdFs, WritesReplaceTheNameAndNeverWriteThroughLinks) {
  TempTree tree;
  StdFs sfs;
  const auto victim = tree.file("victim.txt", "keep");
  const auto file = tree.file("f.txt", "old");
  ::chmod(file.c_str(), 0640);
  fs::create_hard_link(file, tree.root / "hard.txt");
  sfs.write(file, "new");
  EXPECT_EQ(tree.read("f.txt"), "new");
  EXPECT_EQ(tree.read("hard.txt"), "old");
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  fs::create_symlink(victim, tree.root / "link.txt");
  EXPECT_THROW(sfs.write(tree.root / "link.txt", "x"), IoError);
  fs::create_directory_symlink(tree.root, tree.root / "dirlink");
  EXPECT_THROW(sfs.write(tree.root / "dirlink/victim.txt", "x"), IoError);
  EXPECT_THROW(sfs.read(tree.root / "dirlink/victim.txt"), IoError);
  EXPECT_THROW(sfs.write(tree.root / "a/../victim.txt", "x"), IoError);
  EXPECT_EQ(tree.read("victim.txt"), "keep");
  if (::geteuid() != 0) {
    ::chmod(victim.c_str(), 0444);
    EXPECT_THROW(sfs.write(victim, "x"), IoError);
    EXPECT_EQ(tree.read("victim.txt"), "keep");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(tree.root), fs::directory_iterator()), 5);  // no temporaries left
}

TEST(StdFs, SetExecutableAddsTheExecuteBits) {
  TempTree tree;
  StdFs sfs;
  for (auto [before, after] : {std::pair{0600, 0755}, std::pair{0620, 0775}}) {
    const auto f = tree.file("x" + std::to_string(before));
    ::chmod(f.c_str(), static_cast<mode_t>(before));
    sfs.set_executable(f);
    struct stat st {};
    ::stat(f.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(after));
  }
}

TEST(StdFs, WalkListsRegularFilesOnly) {
  TempTree tree;
  StdFs sfs;
  tree.file("a.txt");
  tree.file("b.md");
  tree.file("sub/c.txt");
  fs::create_symlink(tree.root / "a.txt", tree.root / "link.txt");
  WalkFilters txt;
  txt.globs = {"*.txt"};
  auto paths = sfs.walk(tree.root, txt);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<fs::path>{tree.root / "a.txt", tree.root / "sub/c.txt"}));
  EXPECT_TRUE(sfs.walk(tree.root / "missing", {}).empty());
  // The files one at a time, in the walk's order, until the visitor stops it.
  std::vector<fs::path> visited;
  sfs.walk_each(tree.root, txt, [&](fs::path p) {
    visited.push_back(std::move(p));
    return visited.size() < 1;
  });
  EXPECT_EQ(visited, std::vector<fs::path>{sfs.walk(tree.root, txt).front()});
  for (int i = 0; i < 10; ++i) tree.file("ten/" + std::to_string(i));
  WalkFilters three;
  three.limit = 3;
  EXPECT_EQ(sfs.walk(tree.root / "ten", three).size(), 3u);
  WalkFilters bad_type;
  bad_type.types = {"nope"};
  try {
    sfs.walk(tree.root, bad_type);
    ADD_FAILURE() << "walk accepted an unknown type";
  } catch (const IoError& e) {
    EXPECT_EQ(e.message(), "type matcher build failed: unrecognized file type: nope");
  }
}

}  // namespace
}  // namespace lumadrift::agent::tools
