#include "platform/base/file_replace.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace lumadrift {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path path;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "file-replace-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Folder() { fs::remove_all(path); }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(path), {})); }
};

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const fs::path& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(FileReplaceTest, ReplacesWholeWithTheGivenModeAndLeavesNoTemporary) {
  Folder folder;
  const fs::path target = folder.path / "state.json";
  replace_file(target, "old");
  replace_file(target, std::string("new\0bytes", 9), {.sync_folder = true});
  EXPECT_EQ(read(target), std::string("new\0bytes", 9));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(folder.entries(), 1u);

  // A named temporary left by an earlier crash is written over; an exact mode ignores the umask.
  const fs::path named = folder.path / "state.json.update";
  replace_file(named, "stale");
  const mode_t umask_was = ::umask(077);
  replace_file(target, "exact", {.mode = 0755, .exact_mode = true, .sync = false, .temp = named});
  ::umask(umask_was);
  EXPECT_EQ(read(target), "exact");
  EXPECT_EQ(mode_of(target), 0755u);
  EXPECT_EQ(folder.entries(), 1u);
}

TEST(FileReplaceTest, KeepingAnExistingTargetLinksTheFileInOnlyWhereTheNameIsFree) {
  Folder folder;
  const fs::path target = folder.path / "shared.conf";
  replace_file(target, "first", {.keep_existing = true});
  struct stat before {};
  ::stat(target.c_str(), &before);
  replace_file(target, "second", {.keep_existing = true});
  struct stat after {};
  ::stat(target.c_str(), &after);
  EXPECT_EQ(read(target), "first");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(folder.entries(), 1u);
}

TEST(FileReplaceTest, AFailureKeepsTheOldFileAndRemovesTheTemporary) {
  Folder folder;
  const fs::path target = folder.path / "kept";
  replace_file(target, "old");
  // A folder in the way of the rename.
  const fs::path blocked = folder.path / "dir";
  fs::create_directories(blocked / "inside");
  const ReplaceError failed = try_replace_file(blocked, "x");
  EXPECT_TRUE(failed.renaming);
  EXPECT_TRUE(failed.code);
  EXPECT_EQ(folder.entries(), 2u);
  // No folder to write the temporary in.
  const ReplaceError unwritable = try_replace_file(folder.path / "missing" / "file", "x");
  EXPECT_FALSE(unwritable.renaming);
  EXPECT_EQ(unwritable.code, std::errc::no_such_file_or_directory);
  EXPECT_THROW(replace_file(blocked, "x"), std::exception);
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(folder.entries(), 2u);
}

}  // namespace
}  // namespace lumadrift
