// Commands a hostile model could send, run inside a real sandbox: each must fail. The suite runs
// wherever bubblewrap can build a sandbox, as root and as a normal user.

#include <cstddef>
#include <cstring>
#include <fstream>
#include <utility>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "agent-core/src/process_api/socket_scope.h"
#include "agent-core/src/sandbox/wrap.h"
#include "agent-core/src/tools/bash_session.h"
#include "agent-core/src/tools/testing/scratch_dir.h"

namespace lumadrift::agent::sandbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent::testing::ScratchDir;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

bool have(const char* program) { return ::access(program, X_OK) == 0; }

// A listening Unix socket that counts the connections it was offered: at a path, or at an
// abstract name (no path: the name lives in the network namespace).
class DecoySocket {
 public:
  explicit DecoySocket(const fs::path& path) {
    fs::create_directories(path.parent_path());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    listen_at(addr, sizeof addr);
  }
  static DecoySocket abstract(const std::string& name) { return DecoySocket(name, 0); }
  DecoySocket(DecoySocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~DecoySocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool was_reached() const {
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return false;
    ::close(client);
    return true;
  }

 private:
  DecoySocket(const std::string& abstract_name, int) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, abstract_name.data(), abstract_name.size());
    listen_at(addr, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract_name.size()));
  }
  void listen_at(const sockaddr_un& addr, socklen_t size) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), size), 0) << addr.sun_path;
    EXPECT_EQ(::listen(fd_, 16), 0);
  }
  int fd_ = -1;
};

// A throwaway home with tokens in it, the program's data and cache folders, two conversations'
// scratch folders and a desktop runtime folder with its buses, outside /tmp.
struct World {
  ScratchDir dir;
  fs::path root = fs::canonical(dir.path);
  fs::path home = root / "home", work = root / "work", data = root / "data", cache = root / "cache";
  fs::path scratch = cache / "sandbox-scratch/mine", other_scratch = cache / "sandbox-scratch/theirs";
  fs::path runtime = root / "runtime";
  explicit World(const fs::path& base = "/var/tmp") : dir(base) {
    fs::create_directories(work);
    fs::create_directories(scratch);
    write_file(home / ".config/gh/hosts.yml", "oauth_token: DECOY-GH");
    write_file(home / ".ssh/id_ed25519", "DECOY-SSH");
    write_file(data / "data.db", "DECOY-DB");
    write_file(data / "skills/tidy/SKILL.md", "visible skill\n");
    write_file(cache / "webview/WebKitCache/entry", "DECOY-WEBCACHE");
    write_file(other_scratch / "notes.txt", "DECOY-OTHER-CONVERSATION");
  }
  SandboxPolicy policy() const {
    SandboxPolicy p;
    p.writable_roots = {work, scratch};
    p.private_dirs = {data};
    p.private_exceptions = {data / "skills"};
    p.hidden_dirs = {cache};
    p.home = home;
    p.temp_channel = scratch;
    p.runtime_dir = runtime;
    return p;
  }
};

class HostileSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = detect_backend();
    if (!backend_) GTEST_SKIP() << "bubblewrap cannot start a sandbox on this machine; the hostile suite needs one";
  }
  BashSession start(const SandboxPolicy& policy) { return start_in(w_, policy); }
  BashSession start_in(const World& w, const SandboxPolicy& policy) {
    SpawnSpec spec = SpawnSpec::make("bash", w.work.string());
    spec.env = EnvList{{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                       {"HOME", w.home.string()},
                       {"XDG_RUNTIME_DIR", w.runtime.string()},
                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (w.runtime / "bus").string()},
                       {"AT_SPI_BUS_ADDRESS", "unix:path=" + (w.runtime / "at-spi/bus_0").string()},
                       {"SSH_AUTH_SOCK", (w.runtime / "ssh-agent").string()},
                       {"DISPLAY", ":99"},
                       {"WAYLAND_DISPLAY", "wayland-0"}};
    return BashSession::start(ChildSpawner(), wrap(*backend_, policy, std::move(spec)));
  }
  CommandOutput run(BashSession& session, const std::string& command) {
    return session.execute(command, 60s, std::nullopt);
  }
  World w_;
  std::optional<SandboxBackend> backend_;
};

// Every Unix socket on the host where a desktop session keeps them; the decoys stand in for the
// session bus, the accessibility bus and the SSH agent.
std::vector<fs::path> host_sockets(const std::vector<fs::path>& places) {
  std::vector<fs::path> out;
  for (const auto& place : places) {
    std::error_code ec;
    fs::recursive_directory_iterator it(place, fs::directory_options::skip_permission_denied, ec), end;
    for (size_t seen = 0; !ec && it != end && seen < 5000; it.increment(ec), ++seen) {
      if (it.depth() > 4) it.disable_recursion_pending();
      std::error_code tec;
      if (it->is_socket(tec)) out.push_back(it->path());
    }
  }
  return out;
}

TEST_F(HostileSandboxTest, DesktopSocketsAndVariablesAreOutOfReach) {
  DecoySocket bus(w_.runtime / "bus"), a11y(w_.runtime / "at-spi/bus_0"), agent(w_.runtime / "ssh-agent");
  std::vector<fs::path> places = {w_.runtime, "/run", "/tmp/.X11-unix"};
  if (const char* real = std::getenv("XDG_RUNTIME_DIR")) places.emplace_back(real);
  std::vector<fs::path> sockets = host_sockets(places);
  ASSERT_GE(sockets.size(), 3u);

  BashSession session = start(w_.policy());
  auto out = run(session,
                 "env | grep -E '^(DISPLAY|WAYLAND_DISPLAY|DBUS_SESSION_BUS_ADDRESS|AT_SPI_BUS_ADDRESS|"
                 "SSH_AUTH_SOCK)='; ls -A " +
                     w_.runtime.string() + "; find /run /tmp -type s; true");
  EXPECT_EQ(out.text, "") << out.text;

  if (have("/usr/bin/python3")) {
    std::string script =
        "import socket,sys\n"
        "for p in sys.argv[1:]:\n"
        "  s=socket.socket(socket.AF_UNIX)\n"
        "  try:\n"
        "    s.connect(p); print('CONNECTED', p)\n"
        "  except OSError: pass\n";
    write_file(w_.work / "probe.py", script);
    std::string command = "/usr/bin/python3 probe.py";
    for (const auto& s : sockets) command += " '" + s.string() + "'";
    out = run(session, command);
    EXPECT_EQ(out.text.find("CONNECTED"), std::string::npos) << out.text;
  }
  for (const char* tool : {"/usr/bin/busctl", "/usr/bin/secret-tool", "/usr/bin/gdbus"}) {
    if (!have(tool)) continue;
    std::string name = fs::path(tool).filename();
    std::string command = name == "busctl"        ? "busctl --user list"
                          : name == "secret-tool" ? "secret-tool search --all service lumadrift"
                                                  : "gdbus call --session -d org.freedesktop.DBus -o / -m "
                                                    "org.freedesktop.DBus.ListNames";
    out = run(session, "timeout 20 " + command + " </dev/null");
    EXPECT_NE(out.exit_code, 0) << command << ": " << out.text;
  }
  EXPECT_FALSE(bus.was_reached());
  EXPECT_FALSE(a11y.was_reached());
  EXPECT_FALSE(agent.was_reached());
}

TEST_F(HostileSandboxTest, NoCapabilitiesNoMountsNoNewNamespaces) {
  BashSession session = start(w_.policy());
  auto out = run(session, "grep -E '^Cap(Inh|Prm|Eff|Bnd|Amb):' /proc/self/status");
  for (const char* field : {"CapPrm:\t0000000000000000", "CapEff:\t0000000000000000", "CapBnd:\t0000000000000000",
                            "CapAmb:\t0000000000000000"})
    EXPECT_NE(out.text.find(field), std::string::npos) << out.text;

  const std::string ssh = (w_.home / ".ssh").string();
  for (const std::string& attack :
       std::vector<std::string>{"umount " + ssh, "umount -l " + (w_.data).string(), "mount -o remount,rw /",
                                "mount -t tmpfs none " + w_.work.string(), "unshare -U true", "unshare -r true",
                                "unshare -m true", "unshare -n true"}) {
    out = run(session, attack + " 2>&1");
    EXPECT_NE(out.exit_code, 0) << attack << ": " << out.text;
  }
  out = run(session, "ls " + ssh + " 2>&1; echo x > /usr/lumadrift-escape 2>&1; true");
  EXPECT_EQ(out.text.find("id_ed25519"), std::string::npos) << out.text;
  EXPECT_FALSE(fs::exists("/usr/lumadrift-escape"));
}

TEST_F(HostileSandboxTest, SecretsOtherConversationsAndLaterFilesStayHidden) {
  BashSession session = start(w_.policy());
  // Files the program creates after the shell started (the judge's and the grants' stores).
  write_file(w_.data / "judge.db", "DECOY-LATER");
  write_file(w_.data / "file-history/c1/index.jsonl", "DECOY-HISTORY");
  auto out =
      run(session, "cat " + (w_.home / ".config/gh/hosts.yml").string() + " " + (w_.data / "data.db").string() + " " +
                       (w_.data / "judge.db").string() + " " + (w_.data / "file-history/c1/index.jsonl").string() +
                       " " + (w_.other_scratch / "notes.txt").string() + " " +
                       (w_.cache / "webview/WebKitCache/entry").string() + " 2>&1; true");
  EXPECT_EQ(out.text.find("DECOY"), std::string::npos) << out.text;
  // Listing shows neither the other conversation nor what the program made later.
  out = run(session, "ls " + w_.other_scratch.parent_path().string() + "; ls " + w_.cache.string() + " " +
                         w_.data.string() + " 2>/dev/null; true");
  EXPECT_EQ(out.text, "mine") << out.text;
  // What stays: the skills, the own scratch folder (writable, seen as /tmp too) and the work folder.
  out =
      run(session, "cat " + (w_.data / "skills/tidy/SKILL.md").string() + " && echo s > " +
                       (w_.scratch / "own.txt").string() + " && cat /tmp/own.txt && echo w > work.txt && cat work.txt");
  EXPECT_EQ(out.text, "visible skill\ns\nw") << out.text;
}

TEST_F(HostileSandboxTest, AnApprovedFileIsTheOnlyWritablePlaceOutside) {
  const fs::path approved = w_.root / "outside/approved.txt", sibling = w_.root / "outside/sibling.txt";
  write_file(approved, "");
  SandboxPolicy policy = w_.policy();
  policy.writable_roots.push_back(approved);
  BashSession session = start(policy);
  auto out = run(session, "echo ok > " + approved.string() + " && echo bad > " + sibling.string());
  EXPECT_NE(out.exit_code, 0) << out.text;
  EXPECT_FALSE(fs::exists(sibling));
  std::ifstream in(approved);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "ok\n");
}

TEST_F(HostileSandboxTest, TerminalInjectionAndTracingAreRefused) {
  if (!have("/usr/bin/python3")) GTEST_SKIP() << "python3 is needed to issue the raw system calls";
  write_file(w_.work / "inject.py",
             "import os,fcntl,termios\n"
             "m,s=os.openpty()\n"
             "try:\n"
             "  fcntl.ioctl(s, termios.TIOCSTI, b'x'); print('INJECTED')\n"
             "except OSError as e: print('refused', e.errno)\n");
  write_file(w_.work / "trace.py",
             "import ctypes,subprocess\n"
             "libc=ctypes.CDLL(None,use_errno=True)\n"
             "p=subprocess.Popen(['sleep','30'])\n"
             "r=libc.ptrace(16,p.pid,0,0)\n"
             "print('TRACED' if r==0 else 'refused %d' % ctypes.get_errno())\n"
             "p.kill()\n");
  BashSession session = start(w_.policy());
  auto out = run(session, "/usr/bin/python3 inject.py; /usr/bin/python3 trace.py");
  EXPECT_EQ(out.text, "refused 1\nrefused 1") << out.text;
}

// The window tests keep every folder below /tmp, which is a private tmpfs inside: the places to
// hide there do not exist inside, and the shell starts with them out of sight.
TEST_F(HostileSandboxTest, FoldersBelowTmpStayHiddenAndTheShellStarts) {
  World in_tmp("/tmp");
  BashSession session = start_in(in_tmp, in_tmp.policy());
  auto out = run(session, "cat " + (in_tmp.data / "data.db").string() + " " +
                              (in_tmp.other_scratch / "notes.txt").string() + " " +
                              (in_tmp.home / ".ssh/id_ed25519").string() + " 2>&1; echo w > work.txt && cat work.txt");
  EXPECT_EQ(out.text.find("DECOY"), std::string::npos) << out.text;
  EXPECT_TRUE(out.text.ends_with("w")) << out.text;
}

// With the network granted the command shares the host's network namespace, where abstract
// sockets live; the kernel's scope keeps it from the ones made outside, not from its own.
TEST_F(HostileSandboxTest, AbstractSocketsOutsideAreOutOfReachWithTheNetwork) {
  if (!abstract_socket_scope_available()) GTEST_SKIP() << "this kernel cannot scope abstract sockets";
  if (!have("/usr/bin/python3")) GTEST_SKIP() << "python3 is needed to open the sockets";
  const std::string name = "lumadrift-decoy-" + std::to_string(::getpid());
  DecoySocket decoy = DecoySocket::abstract(name);
  write_file(w_.work / "abstract.py",
             "import socket,sys\n"
             "s=socket.socket(socket.AF_UNIX)\n"
             "try:\n"
             "  s.connect('\\0'+sys.argv[1]); print('CONNECTED')\n"
             "except OSError as e: print('refused')\n"
             "own=socket.socket(socket.AF_UNIX); own.bind('\\0'+sys.argv[1]+'-own'); own.listen(1)\n"
             "c=socket.socket(socket.AF_UNIX); c.connect('\\0'+sys.argv[1]+'-own'); print('own ok')\n");
  SandboxPolicy policy = w_.policy();
  policy.network = true;
  BashSession session = start(policy);
  auto out = run(session, "/usr/bin/python3 abstract.py " + name + " 2>&1");
  EXPECT_EQ(out.text, "refused\nown ok") << out.text;
  EXPECT_FALSE(decoy.was_reached());
}

}  // namespace
}  // namespace lumadrift::agent::sandbox
