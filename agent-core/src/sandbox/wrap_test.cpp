#include "agent-core/src/sandbox/wrap.h"

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent-core/src/policy/path_policy.h"
#include "agent-core/src/process_api/user_network.h"
#include "agent-core/src/sandbox/landlock.h"
#include "agent-core/src/testing/host_address.h"
#include "agent-core/src/tools/bash_session.h"
#include "agent-core/src/tools/testing/scratch_dir.h"
#include "platform/base/testing/errors.h"

namespace lumadrift::agent::sandbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent::testing::ScratchDir;
using test_support::error_of;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// A home, a repository, the program's data folder and a scratch folder, outside /tmp so that the
// /tmp mapping applies.
struct Tree {
  ScratchDir dir{"/var/tmp"};
  fs::path root = fs::canonical(dir.path);
  fs::path home = root / "home", work = root / "work", data = root / "data", scratch = root / "scratch";
  Tree() {
    for (const auto& d : {home / ".ssh", work / ".git", data / "skills", data / "logs", scratch, work / "node_modules"})
      fs::create_directories(d);
    touch(home / ".bashrc");
    touch(home / ".ssh/id_ed25519");
    touch(work / ".git/config");
    touch(work / "a/b/.env");
    touch(work / ".env.local");
    touch(work / ".env.example");
    touch(work / "node_modules/.env");
    touch(data / "data.db");
  }
  SandboxPolicy policy(bool network = false) const {
    SandboxPolicy p;
    p.writable_roots = {work, scratch};
    p.private_dirs = {data};
    p.private_exceptions = {data / "skills"};
    p.home = home;
    p.temp_channel = scratch;
    p.network = network;
    return p;
  }
};

std::vector<std::string> system_masks() {
  std::vector<std::string> out;
  for (const char* p : {"/etc/gshadow", "/etc/shadow"}) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(p, ec)))
      for (const char* a : {"--ro-bind", "/dev/null", p}) out.push_back(a);
  }
  return out;
}

const std::vector<std::string> kNamespaces = {
    "--die-with-parent",    "--unshare-user", "--disable-userns", "--unshare-ipc", "--unshare-uts",
    "--unshare-cgroup-try", "--unshare-pid",  "--new-session",    "--cap-drop",    "ALL"};

// This machine's system folders as the world shows them: each read-only at its place, or the same
// link; fresh /dev and /proc, the processor list.
std::vector<std::string> system_world() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const char* p : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/opt"}) {
    auto status = fs::symlink_status(p, ec);
    if (fs::is_symlink(status))
      out.insert(out.end(), {"--symlink", fs::read_symlink(p).string(), p});
    else if (fs::is_directory(status))
      out.insert(out.end(), {"--ro-bind", p, p});
  }
  std::vector<fs::path> links;
  for (const auto& entry : fs::directory_iterator("/")) {
    const std::string name = entry.path().string();
    const bool system = name == "/usr" || name == "/bin" || name == "/sbin" || name == "/etc" || name == "/opt" ||
                        name.starts_with("/lib");
    if (fs::is_symlink(fs::symlink_status(entry.path(), ec)) && !system) links.push_back(entry.path());
  }
  std::sort(links.begin(), links.end());
  for (const auto& p : links) out.insert(out.end(), {"--symlink", fs::read_symlink(p).string(), p.string()});
  out.insert(out.end(), {"--dev", "/dev", "--proc", "/proc"});
  if (fs::is_directory(fs::symlink_status("/sys/devices/system/cpu", ec)))
    out.insert(out.end(), {"--ro-bind", "/sys/devices/system/cpu", "/sys/devices/system/cpu"});
  if (fs::is_symlink(fs::symlink_status("/var/run", ec)))
    out.insert(out.end(), {"--symlink", fs::read_symlink("/var/run").string(), "/var/run"});
  return out;
}

// This machine's /run (and the resolver folder put back into it), as the sandbox replaces it.
std::vector<std::string> run_world() {
  std::vector<std::string> out = {"--tmpfs", "/run"};
  std::error_code ec;
  fs::path resolv = fs::canonical("/etc/resolv.conf", ec);
  if (!ec && resolv.string().rfind("/run/", 0) == 0)
    for (const auto& a : {std::string("--ro-bind"), resolv.parent_path().string(), resolv.parent_path().string()})
      out.push_back(a);
  if (fs::is_directory(fs::symlink_status("/var/run", ec))) out.insert(out.end(), {"--tmpfs", "/var/run"});
  return out;
}

std::vector<std::string> unset_session_variables() {
  std::vector<std::string> out;
  for (const char* name : {"DISPLAY",
                           "WAYLAND_DISPLAY",
                           "WAYLAND_SOCKET",
                           "XAUTHORITY",
                           "DBUS_SESSION_BUS_ADDRESS",
                           "DBUS_SYSTEM_BUS_ADDRESS",
                           "AT_SPI_BUS_ADDRESS",
                           "SSH_AUTH_SOCK",
                           "SSH_AGENT_PID",
                           "GPG_AGENT_INFO",
                           "GNOME_KEYRING_CONTROL",
                           "GNOME_KEYRING_PID",
                           "PULSE_SERVER",
                           "PULSE_COOKIE",
                           "PIPEWIRE_REMOTE",
                           "SESSION_MANAGER",
                           "XDG_SESSION_COOKIE",
                           "SWAYSOCK",
                           "I3SOCK",
                           "KRB5CCNAME"}) {
    out.push_back("--unsetenv");
    out.push_back(name);
  }
  return out;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& items) {
  to.insert(to.end(), items.begin(), items.end());
}

void expect_same(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
    ASSERT_EQ(actual[i], expected[i]) << "argument " << i << " after " << (i ? actual[i - 1] : "") << " then "
                                      << (i + 1 < actual.size() ? actual[i + 1] : "");
  EXPECT_EQ(actual.size(), expected.size());
}

TEST(BubblewrapArgsTest, GoldenListForAProjectTree) {
  Tree t;
  SpawnSpec spec = SpawnSpec::make("bash", t.work.string());
  SandboxPolicy policy = t.policy();
  policy.runtime_dir = t.root / "runtime";
  fs::create_directories(*policy.runtime_dir);
  policy.hidden_dirs = {t.root / "cache"};
  fs::create_directories(t.root / "cache/webview");
  auto args = bubblewrap_args(policy, spec, "/dev/null", "/proc/self/fd/9");
  std::vector<std::string> expected = kNamespaces;
  append(expected, system_world());
  append(expected, run_world());
  // Of the home folder an empty private folder with the start-up file put in; of the data folder
  // only the skills. Nothing else of either is there to hide.
  append(expected, {"--tmpfs",
                    *policy.runtime_dir,
                    "--perms",
                    "0700",
                    "--tmpfs",
                    t.home,
                    "--ro-bind",
                    t.home / ".bashrc",
                    t.home / ".bashrc",
                    "--perms",
                    "0111",
                    "--tmpfs",
                    t.data,
                    "--ro-bind",
                    t.data / "skills",
                    t.data / "skills",
                    "--bind",
                    t.scratch,
                    "/tmp",
                    "--bind",
                    t.work,
                    t.work,
                    "--bind",
                    t.scratch,
                    t.scratch,
                    "--ro-bind",
                    t.home / ".bashrc",
                    t.home / ".bashrc"});
  append(expected, system_masks());
  append(expected, {"--ro-bind", "/dev/null", t.work / ".env.local", "--ro-bind", "/dev/null", t.work / "a/b/.env",
                    "--remount-ro", t.home, "--remount-ro", "/"});
  append(expected, unset_session_variables());
  append(expected, {"--seccomp", "3", "--unshare-net", "--chdir", t.work, "--", "bash"});
  expect_same(args, expected);
}

TEST(BubblewrapArgsTest, RootsInsideTmpAndDuplicatesAndLinks) {
  ScratchDir dir;  // under /tmp
  fs::path real = fs::canonical(dir.path) / "real";
  fs::create_directories(real / ".git/hooks");
  touch(real / ".git/hooks/pre-commit");
  fs::create_directory_symlink(real, dir.path / "link");
  SandboxPolicy p;
  p.writable_roots = {dir.path / "link", real};
  p.temp_channel = real;
  p.network = true;
  auto args = bubblewrap_args(p, SpawnSpec::make("bash", real.string()), "/dev/null");
  // A private, read-only /tmp with only the root bound into it.
  std::vector<std::string> expected = kNamespaces;
  // A networked run's command stays in the user namespace that owns its network.
  expected.erase(std::find(expected.begin(), expected.end(), "--disable-userns"));
  append(expected, system_world());
  append(expected, run_world());
  append(expected, {"--tmpfs", "/tmp", "--bind", real, real, "--remount-ro", "/tmp"});
  append(expected, system_masks());
  append(expected, {"--remount-ro", "/"});
  append(expected, unset_session_variables());
  // With the network: a namespace of its own still, reported and held for the user-mode stack.
  append(expected,
         {"--unshare-net", "--info-fd", "4", "--block-fd", "5", "--sync-fd", "6", "--chdir", real, "--", "bash"});
  expect_same(args, expected);
}

TEST(BubblewrapArgsTest, PrivateFolderHoldingTheWorkspaceHidesAllButIt) {
  Tree t;
  SandboxPolicy p = t.policy();
  p.writable_roots = {t.data / "skills", t.scratch};
  p.private_exceptions = {};
  auto args = bubblewrap_args(p, SpawnSpec::make("bash", (t.data / "skills").string()), "/dev/null");
  // Hidden before the roots are bound, so the workspace comes back inside it, passable but not listable.
  auto hidden = std::find(args.begin(), args.end(), t.data.string());
  auto bound = std::find(args.begin(), args.end(), (t.data / "skills").string());
  ASSERT_NE(hidden, args.end());
  ASSERT_NE(bound, args.end());
  EXPECT_LT(hidden, bound);
  EXPECT_EQ(*(hidden - 1), "--tmpfs");
  EXPECT_EQ(*(hidden - 2), "0111");
  EXPECT_EQ(*(bound - 1), "--bind");
}

// What the program adds to or removes from its data folder changes nothing in a session's launch:
// no restart of a running shell, no mount of an entry that vanished meanwhile.
TEST(BubblewrapArgsTest, DataFolderChangesLeaveTheLaunchAlone) {
  Tree t;
  const SpawnSpec spec = SpawnSpec::make("bash", t.work.string());
  const auto before = bubblewrap_args(t.policy(), spec, "/dev/null");
  touch(t.data / "judge.db");
  touch(t.data / "file-history/c1/index.jsonl");
  fs::remove(t.data / "data.db");
  EXPECT_EQ(bubblewrap_args(t.policy(), spec, "/dev/null"), before);
}

TEST(BubblewrapArgsTest, DeepExceptionHidesItsSiblings) {
  Tree t;
  fs::create_directories(t.data / "skills/keep");
  touch(t.data / "skills/other.txt");
  SandboxPolicy p = t.policy();
  p.private_exceptions = {t.data / "skills/keep"};
  std::vector<fs::path> out;
  mask_around(t.data, p.private_exceptions, out);
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (std::vector<fs::path>{t.data / "data.db", t.data / "logs", t.data / "skills/other.txt"}));
}

// Without bubblewrap the kernel's rules take the same places: the roots and the writable caches to
// change, the toolchain and the skills to read, nothing else of the home folder or the data folder.
// What the kernel's rules cannot hide in the workspace is exactly what bubblewrap's world hides
// there: secrets files by name, configuration files by what they hold, nothing else.
TEST(UnhideableSecretsTest, WhatBubblewrapHidesInTheWorkspace) {
  Tree t;
  std::ofstream(t.work / "secrets.npmrc") << "unrelated\n";
  fs::create_directories(t.work / "secrets");
  std::ofstream(t.work / "secrets/.npmrc") << "//registry.example.invalid/:_authToken=abc\n";
  std::ofstream(t.work / ".npmrc") << "registry=https://registry.example.invalid/\n";
  const std::vector<fs::path> found = unhideable_secrets(t.work);
  EXPECT_EQ(found, (std::vector<fs::path>{t.work / ".env.local", t.work / "a/b/.env", t.work / "secrets/.npmrc"}));
  std::vector<fs::path> hidden =
      bubblewrap_plan(t.policy(), SpawnSpec::make("bash", t.work.string()), "/dev/null", std::nullopt, std::nullopt)
          .hidden;
  std::erase_if(hidden, [&](const fs::path& p) { return !path_policy::starts_with_path(p, t.work); });
  EXPECT_EQ(hidden, found);
  EXPECT_TRUE(unhideable_secrets(t.root / "missing").empty());
}

TEST(KernelConfinementTest, TheSameTableAsTheWorld) {
  Tree t;
  for (const char* d : {".cargo/bin", ".npm", ".config/tool", ".local/lib/python3.11"})
    fs::create_directories(t.home / d);
  const KernelConfinement rules = kernel_confinement(t.policy());
  auto has = [](const std::vector<std::string>& list, const fs::path& p) {
    return std::find(list.begin(), list.end(), p.string()) != list.end();
  };
  for (const fs::path& p : {t.work, t.scratch, t.home / ".npm"}) EXPECT_TRUE(has(rules.write_paths, p)) << p;
  for (const fs::path& p : {t.home / ".cargo/bin", t.home / ".local/lib/python3.11", t.home / ".bashrc",
                            t.data / "skills", fs::path("/usr"), fs::path("/proc")})
    EXPECT_TRUE(has(rules.read_paths, p)) << p;
  for (const auto* list : {&rules.read_paths, &rules.write_paths})
    for (const std::string& p : *list) {
      EXPECT_NE(fs::path(p), t.home);
      EXPECT_FALSE(fs::path(p).string().starts_with((t.home / ".config").string())) << p;
      EXPECT_FALSE(fs::path(p).string().starts_with((t.home / ".ssh").string())) << p;
      EXPECT_TRUE(fs::path(p) == t.data / "skills" || !fs::path(p).string().starts_with(t.data.string())) << p;
    }
  EXPECT_FALSE(rules.network);
}

TEST(BackendChoiceTest, LandlockWhereBubblewrapCannotStart) {
  EXPECT_EQ(choose_backend(fs::path("/usr/bin/bwrap"))->name(), "bubblewrap");
  if (landlock_abi() < 1) GTEST_SKIP() << "this kernel has no Landlock";
  auto chosen = choose_backend(std::nullopt);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->name(), "landlock");
}

TEST(BubblewrapArgsTest, RefusedRoots) {
  ScratchDir dir;
  SandboxPolicy p;
  p.writable_roots = {"/"};
  EXPECT_EQ(error_of([&] { canonical_roots(p); }), "refusing to make the filesystem root writable");
  p.writable_roots = {dir.path / "missing"};
  EXPECT_EQ(error_of([&] { canonical_roots(p); }),
            "writable root " + (dir.path / "missing").string() + " is not an existing absolute directory");
  p.writable_roots = {"relative"};
  EXPECT_EQ(error_of([&] { canonical_roots(p); }), "writable root relative is not an existing absolute directory");
}

// The home folder mounted a second time shows the same files at another path. The table below
// stands in for such a mount (a link plays its part on the disk); escaped names are read back.
TEST(SandboxPolicyTest, MountAliasesAreTheSameFilesElsewhere) {
  ScratchDir dir;
  const fs::path root = fs::canonical(dir.path);
  fs::create_directories(root / "home/.ssh");
  fs::create_directories(root / "other dir");
  fs::create_directory_symlink(root / "home", root / "second");
  auto escaped = [](const fs::path& p) {
    std::string out;
    for (char c : p.string()) out += c == ' ' ? std::string("\\040") : std::string(1, c);
    return out;
  };
  const fs::path table = root / "mountinfo";
  std::ofstream(table) << "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                       << "2 1 8:1 " << escaped(root / "home") << " " << escaped(root / "second")
                       << " rw - ext4 /dev/sda1 rw\n"
                       << "3 1 8:1 " << escaped(root / "home") << " " << escaped(root / "other dir")
                       << " rw - ext4 /dev/sda1 rw\n"
                       << "4 1 0:5 / /elsewhere rw - tmpfs none rw\n";
  const auto mounts = read_mount_table(table);
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_EQ(mounts[2].mount_point, root / "other dir");
  // "other dir" is not the home folder on the disk: only the checked alias is kept.
  EXPECT_EQ(mount_aliases(root / "home/.ssh", mounts), (std::vector<fs::path>{root / "second/.ssh"}));
  EXPECT_EQ(mount_aliases(root / "mountinfo", mounts), std::vector<fs::path>{});
}

TEST(SandboxPolicyTest, TmpMappingFollowsTheRoots) {
  EXPECT_TRUE(under_tmp("/tmp/x"));
  EXPECT_TRUE(under_tmp("/private/tmp"));
  EXPECT_FALSE(under_tmp("/tmpfoo"));
  auto p = SandboxPolicy::for_bash(std::nullopt, "/var/tmp/scratch", false);
  EXPECT_EQ(p.temp_channel, fs::path("/var/tmp/scratch"));
  p = SandboxPolicy::for_bash(fs::path("/tmp/work"), "/var/tmp/scratch", true);
  EXPECT_FALSE(p.temp_channel);
  EXPECT_EQ(p.writable_roots, (std::vector<fs::path>{"/tmp/work", "/var/tmp/scratch"}));
  EXPECT_TRUE(p.network);
}

TEST(DenyPlaceholderTest, MadeOnceAndRefusedWhenShared) {
  ScratchDir dir;
  auto made = make_deny_placeholder(dir.path);
  ASSERT_TRUE(made);
  EXPECT_EQ(fs::file_size(*made), 0u);
  EXPECT_EQ(fs::status(*made).permissions() & fs::perms::all, fs::perms::none);
  EXPECT_EQ(make_deny_placeholder(dir.path), made);
  fs::permissions(made->parent_path(), fs::perms::others_read, fs::perm_options::add);
  EXPECT_FALSE(make_deny_placeholder(dir.path));
}

// Sandboxes of other processes bind the resolver file while they start, so laying it again must
// keep the file that is there, never put a new one in its place.
TEST(SandboxResolverFileTest, LaidOnceAndKept) {
  ScratchDir dir;
  auto made = lay_sandbox_resolver_file(dir.path);
  ASSERT_TRUE(made);
  std::ifstream in(*made);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(text.ends_with(std::string("nameserver ") + kUserNetworkResolver + "\n")) << text;
  struct stat first {
  }, again{};
  ASSERT_EQ(::stat(made->c_str(), &first), 0);
  EXPECT_EQ(lay_sandbox_resolver_file(dir.path), made);
  ASSERT_EQ(::stat(made->c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, first.st_ino);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);  // no temporary left
  // The name taken by something that is not our file: nothing is bound.
  fs::remove(*made);
  fs::create_symlink("/etc/passwd", *made);
  EXPECT_FALSE(lay_sandbox_resolver_file(dir.path));
}

// ---- live confinement, when bubblewrap works on this machine ----------------------------------

class LiveSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = detect_backend();
    if (!backend_) GTEST_SKIP() << "bubblewrap cannot build a sandbox here";
  }
  BashSession start(const SandboxPolicy& policy, const fs::path& cwd) {
    return BashSession::start(ChildSpawner(), wrap(*backend_, policy, SpawnSpec::make("bash", cwd.string())));
  }
  std::optional<SandboxBackend> backend_;
};

TEST_F(LiveSandboxTest, WritesStayInsideAndSecretsAreHidden) {
  Tree t;
  BashSession session = start(t.policy(), t.work);
  auto out = session.execute("echo ok > inside.txt && cat inside.txt", 10s, std::nullopt);
  EXPECT_EQ(out.text, "ok");
  out = session.execute("echo bad > " + (t.root / "outside.txt").string(), 10s, std::nullopt);
  EXPECT_NE(out.exit_code, 0);
  EXPECT_NE(out.text.find("Read-only file system"), std::string::npos) << out.text;
  EXPECT_FALSE(fs::exists(t.root / "outside.txt"));
  std::ofstream(t.work / "a/b/.env") << "SECRET=1";
  out = session.execute("ls " + (t.home / ".ssh").string() + "; cat " + (t.work / "a/b/.env").string(), 10s,
                        std::nullopt);
  EXPECT_EQ(out.text.find("id_ed25519"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find("SECRET"), std::string::npos) << out.text;
  session.execute("echo x >> " + (t.home / ".bashrc").string() + "; echo y > /tmp/in-scratch", 10s, std::nullopt);
  EXPECT_TRUE(fs::exists(t.scratch / "in-scratch"));
  std::ifstream in(t.home / ".bashrc");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "x");  // unchanged
}

// With the network the run reaches the world through its own stack, but never this machine: not its
// loopback, not its own outside address (where the user's services listening on every address
// would answer).
TEST_F(LiveSandboxTest, NetworkFollowsThePolicy) {
  if (!find_user_network_program()) GTEST_SKIP() << "slirp4netns is not installed (scripts/install-deps)";
  Tree t;
  auto listen_on = [](in_addr address, sockaddr_in& addr) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr = address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return fd;
  };
  auto connect_to = [](const sockaddr_in& addr) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return "exec 3<>/dev/tcp/" + std::string(text) + "/" + std::to_string(ntohs(addr.sin_port)) + " && echo connected";
  };
  sockaddr_in loop{}, outside{};
  in_addr loopback{};
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  int loop_fd = listen_on(loopback, loop);
  std::optional<in_addr> host = agent::testing::host_outside_address();
  int outside_fd = host ? listen_on(*host, outside) : -1;
  {
    BashSession closed = start(t.policy(false), t.work);
    EXPECT_NE(closed.execute(connect_to(loop), 10s, std::nullopt).exit_code, 0);
    if (host) {
      EXPECT_NE(closed.execute(connect_to(outside), 10s, std::nullopt).exit_code, 0);
    }
  }
  {
    BashSession open = start(t.policy(true), t.work);
    auto out = open.execute(connect_to(loop), 10s, std::nullopt);
    EXPECT_NE(out.exit_code, 0) << out.text;
    if (host) {
      out = open.execute(connect_to(outside), 10s, std::nullopt);
      EXPECT_NE(out.exit_code, 0) << out.text;
      EXPECT_EQ(out.text.find("connected"), std::string::npos) << out.text;
    }
  }
  ::close(loop_fd);
  if (outside_fd >= 0) ::close(outside_fd);
}

// The sandbox sets up its own loopback while the network stack starts: runs started together must
// all come up, whichever of the two gets there first, and while another process of this user lays
// the resolver file they bind.
TEST_F(LiveSandboxTest, NetworkedRunsStartedTogetherAllComeUp) {
  if (!find_user_network_program()) GTEST_SKIP() << "slirp4netns is not installed (scripts/install-deps)";
  Tree t;
  constexpr int kRuns = 12;
  std::vector<std::string> outcomes(kRuns);
  std::atomic<bool> done{false};
  std::thread other_process([&] {
    const std::optional<fs::path> placeholder = deny_placeholder();
    while (placeholder && !done) {
      lay_sandbox_resolver_file(placeholder->parent_path());
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 4 && outcomes[i].empty(); ++round) {
        try {
          BashSession session = start(t.policy(true), t.work);
          auto out = session.execute("echo up", 10s, std::nullopt);
          if (out.text != "up") outcomes[i] = "printed: " + out.text;
        } catch (const std::exception& e) {
          outcomes[i] = e.what();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  done = true;
  other_process.join();
  for (int i = 0; i < kRuns; ++i) EXPECT_EQ(outcomes[i], "") << "run " << i;
}

}  // namespace
}  // namespace lumadrift::agent::sandbox
