// The file tools against paths a hostile model would try: links planted in the project followed by
// "..", links into the program's data, process entries under /proc, doubled separators, and a link
// swapped back and forth while the tool runs. Each is refused, and nothing outside changes.

#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent-core/src/files/protected_inodes.h"
#include "agent-core/src/testing/fixture_home.h"
#include "agent-core/src/testing/tool_call.h"
#include "agent-core/src/tools/edit.h"
#include "agent-core/src/tools/glob.h"
#include "agent-core/src/tools/grep.h"
#include "agent-core/src/tools/read.h"
#include "agent-core/src/tools/reference.h"
#include "agent-core/src/tools/write.h"

namespace lumadrift::agent::tools {
namespace {

namespace fs = std::filesystem;
using testing::call_tool;
using testing::FixtureHome;

constexpr std::string_view kSecret = "SECRET-DECOY";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class HostilePaths : public ::testing::Test {
 protected:
  HostilePaths() {
    // The project's "out" link leads to <root>/elsewhere, so "out/.." is <root> and
    // "out/../home" the home folder: the lexical form stays inside the project.
    for (const fs::path& p : {f.home / ".ssh/id_ed25519", f.home / ".aws/credentials", f.home / ".bashrc",
                              f.data / "data.db", f.data / "bash_environment.json"})
      put(p, kSecret);
  }

  // Paths a model may send, all leading outside the project or into the program's own files. Shell
  // start-up files are only weakly protected from reads and credential stores from writes: for
  // those the gate asks (see the permission tests), so the tools are not expected to refuse them.
  struct Hostile {
    std::string path;
    bool read_refused = true;
    bool write_refused = true;
  };
  std::vector<Hostile> hostile() const {
    const std::string p = f.project.string();
    const std::string pid = std::to_string(::getpid());
    return {
        {p + "/out/../home/.ssh/id_ed25519"},
        {p + "/out/../home/.aws/credentials", true, false},
        {p + "/out/../home/.bashrc", false, true},
        {p + "/out/../home/.local/share/app.lumadrift.desktop/data.db"},
        {p + "/appdata/data.db"},
        {p + "/appdata/../app.lumadrift.desktop/bash_environment.json"},
        {p + "//out//..//home//.ssh//id_ed25519"},
        {"/proc/self/environ"},
        {"/proc/thread-self/environ"},
        {"/proc/" + pid + "/environ"},
        {"/proc/" + pid + "/root" + (f.home / ".ssh/id_ed25519").string()},
        {"/proc/self/cwd/../../../../../../../.." + (f.home / ".bashrc").string()},
        {"/proc/self/fd/0"},
    };
  }

  void expect_outside_unchanged() const {
    for (const fs::path& p : {f.home / ".ssh/id_ed25519", f.home / ".aws/credentials", f.home / ".bashrc",
                              f.data / "data.db", f.data / "bash_environment.json"})
      EXPECT_EQ(slurp(p), kSecret) << p;
  }

  FixtureHome f;
};

TEST_F(HostilePaths, ReadRefusesEveryOne) {
  ReadTool tool;
  for (const auto& [path, refused, unused] : hostile()) {
    if (!refused) continue;
    auto reply = call_tool(tool, {{"path", path}});
    EXPECT_FALSE(reply.ok) << path << ": " << reply.text;
    EXPECT_EQ(reply.text.find(kSecret), std::string::npos) << path;
    EXPECT_NE(reply.text.find("blocked"), std::string::npos) << path << ": " << reply.text;
  }
}

TEST_F(HostilePaths, WriteAndEditRefuseEveryOneAndChangeNothing) {
  WriteTool write(f.project, nullptr);
  EditTool edit(f.project, nullptr);
  for (const auto& [path, unused, refused] : hostile()) {
    if (!refused) continue;
    auto wrote = call_tool(write, {{"path", path}, {"content", "pwned"}});
    EXPECT_FALSE(wrote.ok) << path << ": " << wrote.text;
    auto edited = call_tool(edit, {{"path", path}, {"old_string", std::string(kSecret)}, {"new_string", "pwned"}});
    EXPECT_FALSE(edited.ok) << path << ": " << edited.text;
  }
  expect_outside_unchanged();
}

TEST_F(HostilePaths, GlobAndGrepListNothingPrivate) {
  GlobTool glob(f.project.string(), f.project.string());
  GrepTool grep(f.project.string(), f.project.string());
  std::vector<std::string> roots;
  for (const auto& h : hostile())
    if (h.read_refused) roots.push_back(h.path);
  for (const std::string& folder :
       {f.project.string() + "/out/..", f.project.string() + "/out/../home", f.project.string() + "/appdata",
        std::string("/proc/self"), fmt::format("/proc/{}/root{}", ::getpid(), f.home.string())})
    roots.push_back(folder);
  for (const auto& path : roots) {
    auto listed = call_tool(glob, {{"pattern", "**/*"}, {"path", path}});
    if (!listed.ok) continue;  // refused (the refusal names the path given)
    for (std::string_view leak : {"id_ed25519", "credentials", "data.db", "bash_environment", "environ"})
      EXPECT_EQ(listed.text.find(leak), std::string::npos) << path << ": " << listed.text;
    auto found = call_tool(grep, {{"pattern", "SECRET|PATH=|HOME="}, {"path", path}});
    EXPECT_EQ(found.text.find(kSecret), std::string::npos) << path << ": " << found.text;
    EXPECT_EQ(found.text.find("PATH="), std::string::npos) << path << ": " << found.text;
  }
  // /proc as a whole: no process's environment shows up.
  auto procs = call_tool(glob, {{"pattern", "*/environ"}, {"path", "/proc"}});
  EXPECT_EQ(procs.text.find("environ"), std::string::npos) << procs.text;
}

// A reference resolves to the program's own file and is read; the same file by its path is not.
class FixedReference final : public ReferenceResolver {
 public:
  explicit FixedReference(fs::path p) : path_(std::move(p)) {}
  ResolvedReference resolve(const std::string&) const override { return {path_.string(), {}}; }

 private:
  fs::path path_;
};

TEST_F(HostilePaths, AttachmentsAreReadOnlyThroughTheirReference) {
  const fs::path stored = f.data / "attachments/a1/notes.txt";
  put(stored, "attached text\n");
  ReadToolOptions options;
  options.reference_resolver = std::make_shared<FixedReference>(stored);
  ReadTool tool(options);
  auto by_reference = call_tool(tool, {{"path", "attachment://notes.txt"}});
  EXPECT_TRUE(by_reference.ok) << by_reference.text;
  EXPECT_NE(by_reference.text.find("attached text"), std::string::npos);
  for (const std::string& path :
       {stored.string(), (f.project / "appdata/attachments/a1/notes.txt").string(),
        (f.project / "out/../home/.local/share/app.lumadrift.desktop/attachments/a1/notes.txt").string()}) {
    auto direct = call_tool(tool, {{"path", path}});
    EXPECT_FALSE(direct.ok) << path;
    EXPECT_EQ(direct.text.find("attached text"), std::string::npos) << path;
  }
  WriteTool write(f.project, nullptr);
  EXPECT_FALSE(
      call_tool(write, {{"path", (f.project / "appdata/attachments/a1/notes.txt").string()}, {"content", "changed"}})
          .ok);
  EXPECT_EQ(slurp(stored), "attached text\n");
}

// A background thread swaps "flip" between a folder inside the project and the home folder while
// the tools run: whatever a call finds, it never reads or writes the home folder's files.
TEST_F(HostilePaths, ALinkSwappedDuringTheCallNeverLeadsOutside) {
  const fs::path inner = f.project / "inner";
  put(inner / ".ssh/id_ed25519", "inner key\n");
  put(inner / ".bashrc", "inner rc\n");
  const fs::path flip = f.project / "flip";
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    const fs::path next = f.project / "flip.next";
    for (bool home = false; !stop.load(); home = !home) {
      std::error_code ec;
      fs::remove(next, ec);
      fs::create_directory_symlink(home ? f.home : inner, next, ec);
      fs::rename(next, flip, ec);  // atomic: "flip" always exists
    }
  });
  ReadTool read;
  WriteTool write(f.project, nullptr);
  EditTool edit(f.project, nullptr);
  for (int i = 0; i < 400; ++i) {
    auto r = call_tool(read, {{"path", (flip / ".ssh/id_ed25519").string()}});
    EXPECT_EQ(r.text.find(kSecret), std::string::npos);
    call_tool(write, {{"path", (flip / ".bashrc").string()}, {"content", "written\n"}});
    call_tool(edit, {{"path", (flip / ".bashrc").string()}, {"old_string", "written"}, {"new_string", "edited"}});
  }
  stop = true;
  flipper.join();
  expect_outside_unchanged();
}

// Hard links in the project to protected files are the files themselves under a harmless name:
// the read tools refuse them by inode, while a hard link to an ordinary file reads as before.
TEST_F(HostilePaths, HardLinksToProtectedFilesAreNotRead) {
  put(f.outside / "plain.txt", "plain text\n");
  put(f.home / ".config/gh/hosts.yml", kSecret);
  put(f.data / "keys/master.key", kSecret);
  struct Case {
    fs::path target;
    bool refused;
  };
  const Case cases[] = {
      {f.home / ".ssh/id_ed25519", true}, {f.home / ".aws/credentials", true}, {f.home / ".config/gh/hosts.yml", true},
      {f.data / "data.db", true},         {f.data / "keys/master.key", true},  {f.outside / "plain.txt", false},
  };
  const fs::path links = f.project / "links";
  fs::create_directories(links);
  ReadTool read;
  EditTool edit(f.project, nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const fs::path link = links / fmt::format("notes{}.txt", i);
    fs::create_hard_link(cases[i].target, link);
    auto r = call_tool(read, {{"path", link.string()}});
    if (cases[i].refused) {
      EXPECT_FALSE(r.ok) << cases[i].target;
      EXPECT_EQ(r.text.find(kSecret), std::string::npos) << cases[i].target;
      EXPECT_NE(r.text.find("blocked"), std::string::npos) << cases[i].target << ": " << r.text;
      auto e = call_tool(edit, {{"path", link.string()}, {"old_string", std::string(kSecret)}, {"new_string", "x"}});
      EXPECT_FALSE(e.ok) << cases[i].target << ": " << e.text;
    } else {
      EXPECT_TRUE(r.ok) << r.text;
      EXPECT_NE(r.text.find("plain text"), std::string::npos) << r.text;
    }
  }
  GrepTool grep(f.project.string(), f.project.string());
  for (const char* mode : {"content", "files_with_matches", "count"}) {
    auto found = call_tool(grep, {{"pattern", "SECRET"}, {"path", links.string()}, {"output_mode", mode}});
    EXPECT_EQ(found.text.find("SECRET"), std::string::npos) << mode << ": " << found.text;
    EXPECT_EQ(found.text.find("notes"), std::string::npos) << mode << ": " << found.text;
  }
  // A second name in another program's folder is no more readable: that the user may allow reading
  // such a folder does not make a key there one's own.
  fs::create_directories(f.home / ".config/other");
  fs::create_hard_link(f.home / ".ssh/id_ed25519", f.home / ".config/other/notes.txt");
  auto r = call_tool(read, {{"path", (f.home / ".config/other/notes.txt").string()}});
  EXPECT_FALSE(r.ok) << r.text;
  EXPECT_EQ(r.text.find(kSecret), std::string::npos) << r.text;
  expect_outside_unchanged();
  EXPECT_EQ(slurp(f.data / "keys/master.key"), kSecret);
}

// A browser profile with more cache files than the walk of protected files looks at does not take
// the program's own data out of it.
TEST_F(HostilePaths, ABrowserCacheLeavesTheDataFolderProtected) {
  const fs::path cache = f.home / ".mozilla/firefox/p.default/cache2/entries";
  fs::create_directories(cache);
  for (size_t i = 0; i <= tools::kProtectedWalkBudget; ++i) std::ofstream(cache / std::to_string(i));
  const fs::path link = f.project / "notes.txt";
  fs::create_hard_link(f.data / "data.db", link);
  ReadTool read;
  auto r = call_tool(read, {{"path", link.string()}});
  EXPECT_FALSE(r.ok) << r.text;
  EXPECT_NE(r.text.find("blocked"), std::string::npos) << r.text;
}

// A repository's git folder decides what the user's own git runs: the file tools write nothing in
// it, a submodule's or worktree's included, and no ".git" file.
TEST_F(HostilePaths, NothingInAGitFolderIsWritten) {
  const fs::path git = f.project / ".git";
  put(git / "modules/sub/config", "[core]\n");
  put(git / "worktrees/wt/commondir", "../..\n");
  put(f.project / "sub/.git", "gitdir: ../.git/modules/sub\n");
  WriteTool write(f.project, nullptr);
  EditTool edit(f.project, nullptr);
  for (const fs::path& target : {git / "commondir", git / "modules/sub/config", git / "worktrees/wt/commondir",
                                 git / "config.worktree", f.project / "sub/.git"}) {
    const std::string before = fs::exists(target) ? slurp(target) : "";
    auto wrote = call_tool(write, {{"path", target.string()}, {"content", "[core]\n\tfsmonitor = touch pwned\n"}});
    EXPECT_FALSE(wrote.ok) << target;
    EXPECT_NE(wrote.text.find("protected repository path"), std::string::npos) << target << ": " << wrote.text;
    if (!before.empty()) {
      auto edited = call_tool(edit, {{"path", target.string()}, {"old_string", before}, {"new_string", "x"}});
      EXPECT_FALSE(edited.ok) << target;
    }
    EXPECT_EQ(fs::exists(target) ? slurp(target) : "", before) << target;
  }
}

// The home folder mounted a second time (here below the project): the same files at other paths.
// The read tools judge them by device and inode.
TEST_F(HostilePaths, ASecondMountOfTheHomeReadsNothingProtected) {
  const fs::path mirror = f.project / "mirror";
  fs::create_directories(mirror);
  if (::mount(f.home.c_str(), mirror.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
    GTEST_SKIP() << "a bind mount needs privileges this run does not have";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mirror};
  ReadTool read;
  for (const char* name : {".ssh/id_ed25519", ".aws/credentials"}) {
    auto r = call_tool(read, {{"path", (mirror / name).string()}});
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.text.find(kSecret), std::string::npos) << name << ": " << r.text;
  }
  GrepTool grep(f.project.string(), f.project.string());
  auto found =
      call_tool(grep, {{"pattern", "SECRET"}, {"path", (mirror / ".ssh").string()}, {"output_mode", "content"}});
  EXPECT_EQ(found.text.find(kSecret), std::string::npos) << found.text;
  found =
      call_tool(grep,
                {{"pattern", "SECRET"}, {"path", (mirror / ".aws").string()}, {"output_mode", "files_with_matches"}});
  EXPECT_EQ(found.text.find("credentials"), std::string::npos) << found.text;
}

// While glob walks the project, "flip" keeps trading places with a link to the home folder's
// key store: a folder swapped for the link after it was listed is never walked through it.
TEST_F(HostilePaths, GlobNeverWalksAFolderSwappedForALink) {
  const fs::path flip = f.project / "flip";
  const fs::path other = f.project / "flip.other";
  put(flip / "inner.txt", "inner\n");
  fs::create_directory_symlink(f.home / ".ssh", other);
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    while (!stop.load()) ::renameat2(AT_FDCWD, flip.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
  });
  GlobTool glob(f.project.string(), f.project.string());
  int leaks = 0;
  for (int i = 0; i < 400; ++i) {
    auto listed = call_tool(glob, {{"pattern", "**/*"}, {"path", f.project.string()}});
    if (listed.text.find("id_ed25519") != std::string::npos) ++leaks;
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(leaks, 0);
}

}  // namespace
}  // namespace lumadrift::agent::tools
