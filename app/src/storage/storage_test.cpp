/*
 * Exercises the storage helpers and the tool-output folders on a real directory tree. Each test
 * that touches the disk makes its own temporary base, hands its data and cache folders to the code
 * through AppDirs, then checks return values and what is left on disk. The link tests place
 * symlinks to a folder named outside and pass only if the files kept there survive a removal. The
 * umask, changed by one test, is shared by the whole process, so that test puts it back.
 */
#include "app/src/storage/storage.h"

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/src/storage/tool_outputs.h"
#include "platform/base/blake3.h"
#include "platform/base/error.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kConversation = "0193a3c4-5d6e-7f80-9a1b-2c3d4e5f6a7b";

// Gives a test its own base folder and removes it at the end of the test. The data and cache
// folders are only named here, not created, so the code under test has to create what it needs.
struct TempDirs {
  fs::path base;
  TempDirs() {
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer rather than a
    // temporary or a constant.
    std::string tmpl = (fs::temp_directory_path() / "ld-storage-XXXXXX").string();
    base = fs::path(mkdtemp(tmpl.data()));
  }
  ~TempDirs() { fs::remove_all(base); }
  AppDirs dirs() const {
    // Each lambda holds its own copy of the path, so the returned AppDirs does not refer back to
    // this object.
    return AppDirs{[d = base / "data"] { return d; }, [c = base / "cache"] { return c; }};
  }
};

// Creates a file with a chosen modification time. The time is set after the stream is closed,
// since writing would move it to the present. A failed ASSERT only leaves this helper; the calling
// test goes on.
void touch(const fs::path& p, std::chrono::system_clock::time_point mtime) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
  // The first entry is the access time, the second the modification time. 1'500'000'000 ns becomes
  // 1 s and 500'000'000 ns, which keeps the second part below one second as utimensat requires.
  timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(Storage, NamesAndHashes) {
  EXPECT_EQ(get_extension_for_content_type("image/jpeg"), "jpg");
  // The lookup is exact: other letter case or an added parameter falls back to "bin".
  EXPECT_EQ(get_extension_for_content_type("IMAGE/JPEG"), "bin");
  EXPECT_EQ(get_extension_for_content_type("image/jpeg; charset=x"), "bin");
  EXPECT_EQ(get_extension_for_content_type("text/markdown"), "md");

  std::string h = hash_content("héllo");
  EXPECT_EQ(h, blake3_hex(std::string_view("héllo")));
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The same text spelled as UTF-8: é takes the two bytes c3 a9, so five characters are six bytes.
  // Text and byte hashing must agree, or equal content would get two names.
  std::vector<uint8_t> bytes{'h', 0xc3, 0xa9, 'l', 'l', 'o'};
  EXPECT_EQ(hash_bytes(bytes), h);

  EXPECT_EQ(generate_file_storage_path("abc", ".png"), "files/abc.png");
  EXPECT_EQ(generate_file_storage_path("abc", "png"), "files/abc.png");

  EXPECT_EQ(attachment_reference("files/abc.png"), "attachment://abc.png");
  EXPECT_EQ(attachment_reference(""), std::nullopt);
  // The byte 0xff cannot occur in UTF-8, so this path gives no reference.
  EXPECT_EQ(attachment_reference("files/\xff.png"), std::nullopt);
}

TEST(Storage, StoragePathsMustNameOneFileBelowFilesOrFetch) {
  for (std::string_view ok : {"files/abc.png", "fetch/def.md"}) EXPECT_TRUE(is_valid_storage_path(ok)) << ok;
  // Covers a missing name, dot names, a nested folder, a foreign top folder, an absolute path and
  // climbing out. "fetch/a/../../b" begins with an allowed folder yet resolves to plain "b".
  for (std::string_view bad : {"", "files", "files/", "files/..", "files/.", "files/a/b.png", "other/a.png",
                               "/etc/passwd", "../files/a", "files/../../x", "fetch/a/../../b"}) {
    EXPECT_FALSE(is_valid_storage_path(bad)) << bad;
  }
  TempDirs t;
  try {
    write_content(t.dirs(), "files/../../escape.txt", "x");
    ADD_FAILURE() << "escaping path was written";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Invalid storage path: files/../../escape.txt");
  }
  EXPECT_FALSE(fs::exists(t.base / "escape.txt"));
}

TEST(Storage, WriteReadDelete) {
  TempDirs t;
  AppDirs dirs = t.dirs();
  init_storage_dirs(dirs);
  EXPECT_TRUE(fs::is_directory(t.base / "data/attachments/fetch"));
  EXPECT_TRUE(fs::is_directory(t.base / "data/attachments/files"));

  fs::remove_all(t.base / "data/attachments");  // writes create missing parents
  write_content(dirs, "fetch/page.md", "# héllo");
  EXPECT_EQ(read_content(dirs, "fetch/page.md"), "# héllo");
  // 0x89 cannot start a UTF-8 character, so these bytes must survive the binary round trip but
  // fail as text.
  std::vector<uint8_t> png{0x89, 'P', 'N', 'G', 0xff};
  write_binary(dirs, "files/x.png", png);
  EXPECT_EQ(read_binary(dirs, "files/x.png"), png);
  EXPECT_THROW(read_content(dirs, "files/x.png"), Error);  // not UTF-8
  EXPECT_THROW(read_binary(dirs, "files/missing.png"), Error);

  delete_file(dirs, "files/x.png");
  EXPECT_FALSE(fs::exists(t.base / "data/attachments/files/x.png"));
  // Deleting a file that is already gone is not an error, so a caller may repeat it.
  EXPECT_NO_THROW(delete_file(dirs, "files/x.png"));

  AppDirs broken{[]() -> fs::path { throw Error("no home"); }, {}};
  try {
    get_attachments_dir(broken);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Failed to get app data dir: no home");
  }
}

TEST(Storage, ConversationFolders) {
  TempDirs t;
  AppDirs dirs = t.dirs();
  EXPECT_EQ(file_history_dir(dirs, kConversation), t.base / "data/file-history" / kConversation);
  EXPECT_EQ(conversation_scratch_dir(dirs, kConversation), t.base / "cache/sandbox-scratch" / kConversation);
  // Scratch space has a fallback in the system's temporary folder when the cache folder cannot be
  // resolved. File history has none and gives nullopt.
  AppDirs no_cache{dirs.data_dir, []() -> fs::path { throw Error("no cache"); }};
  EXPECT_EQ(conversation_scratch_dir(no_cache, kConversation),
            fs::temp_directory_path() / "lumadrift-sandbox-scratch" / kConversation);
  AppDirs no_data{[]() -> fs::path { throw Error("no data"); }, dirs.cache_dir};
  EXPECT_EQ(file_history_dir(no_data, kConversation), std::nullopt);

  // An id becomes a path component, so ".." joined to a root would name the root's parent. All
  // three functions must refuse it.
  for (std::string_view bad : {"..", "../../etc", "a/b", "", "not-a-uuid"}) {
    EXPECT_EQ(file_history_dir(dirs, bad), std::nullopt) << bad;
    EXPECT_EQ(conversation_scratch_dir(dirs, bad), std::nullopt) << bad;
    EXPECT_EQ(tool_outputs::conversation_dir(t.base, bad), std::nullopt) << bad;
  }
}

TEST(ToolOutputs, SweepRemovesExpiredFilesAndEmptyFolders) {
  TempDirs t;
  fs::path root = *tool_outputs::root(t.dirs());
  EXPECT_EQ(root, t.base / "cache/tool-outputs");
  // One clock reading serves both the file times and the sweep. With a second, later reading the
  // file aged exactly one week would count as older and be removed.
  auto now = std::chrono::system_clock::now();
  auto week = std::chrono::nanoseconds(604'800s);

  touch(root / "conv-old" / "a.txt", now - week - 1s);
  touch(root / "conv-old" / "b.txt", now - week - 1h);
  touch(root / "conv-mixed" / "exactly-week.txt", now - week);
  touch(root / "conv-mixed" / "older.txt", now - week - 1s);
  touch(root / "conv-future" / "future.txt", now + 1h);
  touch(root / "loose.txt", now - week * 2);
  // The sweep looks only at entries directly inside a conversation folder, so this file stays
  // despite its age, and its folder is not empty for rmdir.
  touch(root / "conv-deep" / "sub" / "deep.txt", now - week * 2);

  // The three are a.txt, b.txt and older.txt. An age equal to the limit is kept, a time in the
  // future is skipped, and loose.txt is not inside a conversation folder.
  EXPECT_EQ(tool_outputs::sweep(root, week, now), 3u);
  EXPECT_FALSE(fs::exists(root / "conv-old"));
  EXPECT_TRUE(fs::exists(root / "conv-mixed" / "exactly-week.txt"));
  EXPECT_FALSE(fs::exists(root / "conv-mixed" / "older.txt"));
  EXPECT_TRUE(fs::exists(root / "conv-future" / "future.txt"));
  EXPECT_TRUE(fs::exists(root / "loose.txt"));
  EXPECT_TRUE(fs::exists(root / "conv-deep" / "sub" / "deep.txt"));

  EXPECT_EQ(tool_outputs::sweep(t.base / "missing", week, now), 0u);
}

TEST(ToolOutputs, RemoveConversation) {
  TempDirs t;
  fs::path root = t.base / "tool-outputs";
  touch(root / kConversation / "out.txt", std::chrono::system_clock::now());
  touch(root / "keep.txt", std::chrono::system_clock::now());
  tool_outputs::remove_conversation(root, kConversation);
  EXPECT_FALSE(fs::exists(root / kConversation));
  tool_outputs::remove_conversation(root, kConversation);  // never spilled: nothing to do
  tool_outputs::remove_conversation(root, "..");           // refused, the root stays
  EXPECT_TRUE(fs::exists(root / "keep.txt"));
}

// Links planted in the program's folders point outside them; removing a conversation's folders
// removes such a link, never what it points at.
TEST(Storage, ConversationFolderRemovalNeverFollowsALink) {
  TempDirs t;
  const auto now = std::chrono::system_clock::now();
  const fs::path outside = t.base / "outside";
  // Carries the conversation's own id, so following a linked parent folder would land exactly on
  // this file.
  touch(outside / kConversation / "keep.txt", now);
  touch(outside / "target" / "keep.txt", now);

  // A link on the way: data/file-history leads outside, so its <id> names outside/<id>.
  fs::create_directories(t.base / "data");
  fs::create_directory_symlink(outside, t.base / "data/file-history");
  // A link in place of the folder itself.
  const fs::path scratch = t.base / "cache/sandbox-scratch" / std::string(kConversation);
  fs::create_directories(scratch.parent_path());
  fs::create_directory_symlink(outside / "target", scratch);
  // A link inside a real folder, and a tool-outputs root that is itself a link.
  const fs::path tool_root = t.base / "cache/tool-outputs";
  touch(tool_root / kConversation / "out.txt", now);
  fs::create_directory_symlink(outside / "target", tool_root / kConversation / "link");
  const fs::path linked_root = t.base / "cache/linked-outputs";
  fs::create_directory_symlink(outside, linked_root);

  // Meets two links at once: the parent of the history folder, and the scratch folder itself.
  remove_conversation_dirs(t.dirs(), kConversation);
  tool_outputs::remove_conversation(tool_root, kConversation);
  tool_outputs::remove_conversation(linked_root, kConversation);

  EXPECT_TRUE(fs::exists(outside / kConversation / "keep.txt"));
  EXPECT_TRUE(fs::exists(outside / "target" / "keep.txt"));
  // symlink_status looks at the link itself. A plain exists would follow it, and would report a
  // leftover link as gone if its target were missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tool_root / kConversation)));

  // A real tree is removed whole.
  touch(t.base / "data2/file-history" / kConversation / "turn/index.jsonl", now);
  // The cache2 folder is never created, so this call also has to cope with a missing scratch
  // folder.
  AppDirs plain{[d = t.base / "data2"] { return d; }, [c = t.base / "cache2"] { return c; }};
  remove_conversation_dirs(plain, kConversation);
  EXPECT_FALSE(fs::exists(t.base / "data2/file-history" / kConversation));
  EXPECT_TRUE(fs::exists(t.base / "data2/file-history"));
}

// A scratch folder that stays behind is reported, since nothing sweeps it later; file backups are
// swept by age, so a failed removal there is left without a line.
TEST(Storage, AScratchFolderLeftBehindIsReported) {
  TempDirs t;
  const fs::path outside = t.base / "outside";
  touch(outside / kConversation / "keep.txt", std::chrono::system_clock::now());
  fs::create_directories(t.base / "data");
  fs::create_directories(t.base / "cache");
  fs::create_directory_symlink(outside, t.base / "data/file-history");
  fs::create_directory_symlink(outside, t.base / "cache/sandbox-scratch");
  // Must exist before the removal so that the lines logged by it are captured.
  log::LogCapture captured;
  remove_conversation_dirs(t.dirs(), kConversation);
  EXPECT_TRUE(fs::exists(outside / kConversation / "keep.txt"));
  const std::string scratch = (t.base / "cache/sandbox-scratch" / std::string(kConversation)).string();
  // The text after the colon is the error's own wording, so only the part before it is compared.
  EXPECT_TRUE(captured.contains("🧹 Could not remove scratch " + scratch + ": ")) << captured.text();
  EXPECT_FALSE(captured.contains("file-history")) << captured.text();
}

TEST(Storage, StoredFilesArePrivateToTheUser) {
  TempDirs t;
  // Under 022 a plain 0666 file would end up 0644 and a 0777 folder 0755. The private modes
  // expected below therefore have to come from the storage code, not from a strict umask of the
  // caller.
  const mode_t old_mask = ::umask(022);
  // Writing comes first, so the write itself has to create the parent folders; init_storage_dirs
  // then finds them in place and adds fetch.
  write_binary(t.dirs(), "files/x.png", std::vector<uint8_t>{1, 2, 3});
  init_storage_dirs(t.dirs());
  ::umask(old_mask);
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Drops the file type bits and keeps the permission bits.
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(t.base / "data/attachments/files/x.png"), 0600u);
  EXPECT_EQ(mode(t.base / "data/attachments/files"), 0700u);
  EXPECT_EQ(mode(t.base / "data/attachments/fetch"), 0700u);
  EXPECT_EQ(mode(t.base / "data/attachments"), 0700u);
}

}  // namespace
}  // namespace lumadrift::app
