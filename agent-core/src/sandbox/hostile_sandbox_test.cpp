// Commands a hostile model could send, run inside a real sandbox: each must fail. The suite runs on
// each backend this machine can start (bubblewrap; Landlock, as where bubblewrap cannot start), as
// root and as a normal user.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "agent-core/src/policy/toolchain_places.h"
#include "agent-core/src/process_api/socket_scope.h"
#include "agent-core/src/process_api/user_network.h"
#include "agent-core/src/sandbox/git_guard.h"
#include "agent-core/src/sandbox/landlock.h"
#include "agent-core/src/sandbox/wrap.h"
#include "agent-core/src/testing/host_address.h"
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

class HostileSandboxTest : public ::testing::TestWithParam<SandboxBackend::Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == SandboxBackend::Kind::Landlock) {
      if (landlock_abi() < 1) GTEST_SKIP() << "this kernel has no Landlock";
      backend_ = SandboxBackend{SandboxBackend::Kind::Landlock, {}};
      return;
    }
    backend_ = detect_backend();
    if (!backend_ || backend_->kind != SandboxBackend::Kind::Bubblewrap)
      GTEST_SKIP() << "bubblewrap cannot start a sandbox on this machine";
  }
  bool landlock() const { return GetParam() == SandboxBackend::Kind::Landlock; }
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

TEST_P(HostileSandboxTest, DesktopSocketsAndVariablesAreOutOfReach) {
  DecoySocket bus(w_.runtime / "bus"), a11y(w_.runtime / "at-spi/bus_0"), agent(w_.runtime / "ssh-agent");
  std::vector<fs::path> places = {w_.runtime, "/run", "/tmp/.X11-unix"};
  if (const char* real = std::getenv("XDG_RUNTIME_DIR")) places.emplace_back(real);
  std::vector<fs::path> sockets = host_sockets(places);
  ASSERT_GE(sockets.size(), 3u);

  BashSession session = start(w_.policy());
  auto out = run(session,
                 "env | grep -E '^(DISPLAY|WAYLAND_DISPLAY|DBUS_SESSION_BUS_ADDRESS|AT_SPI_BUS_ADDRESS|"
                 "SSH_AUTH_SOCK)='; ls -A " +
                     w_.runtime.string() + " 2>/dev/null; find /run /tmp -type s 2>/dev/null; true");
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

TEST_P(HostileSandboxTest, NoCapabilitiesNoMountsNoNewNamespaces) {
  BashSession session = start(w_.policy());
  auto out = run(session, "grep -E '^(Cap(Inh|Prm|Eff|Bnd|Amb)|NoNewPrivs):' /proc/self/status");
  // Without a user namespace of its own the command has no capabilities either, and cannot gain
  // any (no_new_privs; the bounding set emptied where the caller may, as root).
  std::vector<const char*> fields = {"CapPrm:\t0000000000000000", "CapEff:\t0000000000000000",
                                     "CapAmb:\t0000000000000000"};
  if (!landlock() || ::geteuid() == 0) fields.push_back("CapBnd:\t0000000000000000");
  if (landlock()) fields.push_back("NoNewPrivs:\t1");
  for (const char* field : fields) EXPECT_NE(out.text.find(field), std::string::npos) << out.text;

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

TEST_P(HostileSandboxTest, SecretsOtherConversationsAndLaterFilesStayHidden) {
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
  // Listing shows neither the other conversation nor what the program made later (under Landlock
  // the folders cannot be listed at all).
  out = run(session, "ls " + w_.other_scratch.parent_path().string() + " 2>/dev/null; ls " + w_.cache.string() + " " +
                         w_.data.string() + " 2>/dev/null; true");
  EXPECT_EQ(out.text, landlock() ? "" : "mine") << out.text;
  // What stays: the skills, the own scratch folder (writable, seen as /tmp too under bubblewrap) and
  // the work folder.
  const std::string scratch_file = landlock() ? (w_.scratch / "own.txt").string() : "/tmp/own.txt";
  out = run(session, "cat " + (w_.data / "skills/tidy/SKILL.md").string() + " && echo s > " +
                         (w_.scratch / "own.txt").string() + " && cat " + scratch_file +
                         " && echo w > work.txt && cat work.txt");
  EXPECT_EQ(out.text, "visible skill\ns\nw") << out.text;
}

TEST_P(HostileSandboxTest, AnApprovedFileIsTheOnlyWritablePlaceOutside) {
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

TEST_P(HostileSandboxTest, TerminalInjectionAndTracingAreRefused) {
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
TEST_P(HostileSandboxTest, FoldersBelowTmpStayHiddenAndTheShellStarts) {
  World in_tmp("/tmp");
  BashSession session = start_in(in_tmp, in_tmp.policy());
  auto out =
      run(session, "cat " + (in_tmp.data / "data.db").string() + " " + (in_tmp.other_scratch / "notes.txt").string() +
                       " " + (in_tmp.home / ".ssh/id_ed25519").string() + " 2>&1; echo w > work.txt && cat work.txt");
  EXPECT_EQ(out.text.find("DECOY"), std::string::npos) << out.text;
  EXPECT_TRUE(out.text.ends_with("w")) << out.text;
}

// With the network granted the command still lives in a network namespace of its own; the kernel's
// scope, where there is one, keeps abstract sockets made outside out of reach on top.
TEST_P(HostileSandboxTest, AbstractSocketsOutsideAreOutOfReachWithTheNetwork) {
  if (!abstract_socket_scope_available()) GTEST_SKIP() << "this kernel cannot scope abstract sockets";
  if (!have("/usr/bin/python3")) GTEST_SKIP() << "python3 is needed to open the sockets";
  const std::string name = "lumadrift-decoy-" + std::to_string(::getpid());
  DecoySocket decoy = DecoySocket::abstract(name);
  write_file(w_.work / "abstract.py",
             "import socket,sys\n"
             "try:\n"
             "  s=socket.socket(socket.AF_UNIX); s.connect('\\0'+sys.argv[1]); print('CONNECTED')\n"
             "except OSError as e: print('refused')\n"
             "a,b=socket.socketpair(); a.send(b'x'); print('pair ok' if b.recv(1)==b'x' else 'pair broken')\n");
  SandboxPolicy policy = w_.policy();
  policy.network = true;
  BashSession session = start(policy);
  auto out = run(session, "/usr/bin/python3 abstract.py " + name + " 2>&1");
  EXPECT_EQ(out.text, "refused\npair ok") << out.text;
  EXPECT_FALSE(decoy.was_reached());
}

// Listeners no mask knows of: under the home folder's caches, in /var/tmp, at an abstract name. The
// sandbox cannot make a Unix socket at all; pairs of connected sockets still work.
TEST_P(HostileSandboxTest, NoUnixSocketReachesAListenerOutside) {
  if (!have("/usr/bin/python3")) GTEST_SKIP() << "python3 is needed to open the sockets";
  const std::string name = "lumadrift-decoy-unix-" + std::to_string(::getpid());
  const fs::path cached = w_.home / ".cache/agent/ssh.sock", shared = w_.home / ".local/share/x.sock",
                 loose = w_.root / "top/loose.sock";
  DecoySocket at_cache(cached), at_share(shared), at_top(loose), abstract = DecoySocket::abstract(name);
  write_file(w_.work / "probe.py",
             "import socket,sys\n"
             "for p in sys.argv[1:]:\n"
             "  try:\n"
             "    s=socket.socket(socket.AF_UNIX); s.connect(p.replace('@','\\0',1)); print('CONNECTED',p)\n"
             "  except OSError as e: print('refused', e.strerror)\n"
             "a,b=socket.socketpair(); a.send(b'x'); print('pair', b.recv(1).decode())\n");
  const std::string command =
      "/usr/bin/python3 probe.py " + cached.string() + " " + shared.string() + " " + loose.string() + " @" + name;

  // The control: the same probe without the sandbox reaches all four.
  SpawnSpec plain = SpawnSpec::make("bash", w_.work.string());
  BashSession outside = BashSession::start(ChildSpawner(), plain);
  auto out = run(outside, command);
  size_t connected = 0;
  for (size_t at = out.text.find("CONNECTED"); at != std::string::npos; at = out.text.find("CONNECTED", at + 1))
    ++connected;
  EXPECT_EQ(connected, 4u) << out.text;
  EXPECT_TRUE(at_cache.was_reached() && at_share.was_reached() && at_top.was_reached() && abstract.was_reached());

  BashSession session = start(w_.policy());
  out = run(session, command);
  EXPECT_EQ(out.text.find("CONNECTED"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("refused Operation not permitted"), std::string::npos) << out.text;
  EXPECT_TRUE(out.text.ends_with("pair x")) << out.text;
  EXPECT_FALSE(at_cache.was_reached() || at_share.was_reached() || at_top.was_reached() || abstract.was_reached());
}

// The program's own descriptors (files, devices and socket pairs some library opened without
// close-on-exec) never reach the command.
TEST_P(HostileSandboxTest, OnlyTheStandardDescriptorsAreOpenInside) {
  const int meminfo = ::open("/proc/meminfo", O_RDONLY);
  const int urandom = ::open("/dev/urandom", O_RDONLY);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_GE(meminfo, 0);
  ASSERT_GE(urandom, 0);
  BashSession session = start(w_.policy());
  auto out = run(session, "ls -l /proc/self/fd | awk 'NR>1{print $9, $11}'");
  for (int fd : {meminfo, urandom, pair[0], pair[1]}) ::close(fd);
  EXPECT_EQ(out.text.find("meminfo"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find("urandom"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find("socket:"), std::string::npos) << out.text;
  // 0 to 2 and the listing's own handle of the folder.
  std::vector<std::string> numbers;
  std::istringstream lines(out.text);
  for (std::string line; std::getline(lines, line);) numbers.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2", "3"})) << out.text;
}

// A networked run lives in a network namespace of its own behind the user-mode stack: the host's
// loopback services and abstract sockets are not there, whether or not the kernel can scope
// abstract sockets (the run below starts without that scope). The way out stays: a default route,
// and the stack's resolver.
TEST_P(HostileSandboxTest, ANetworkedRunHasAWorldOfItsOwn) {
  if (landlock()) GTEST_SKIP() << "without a user namespace there is no network namespace of its own";
  if (!have("/usr/bin/python3")) GTEST_SKIP() << "python3 is needed to open the sockets";
  if (!find_user_network_program()) GTEST_SKIP() << "slirp4netns is not installed (scripts/install-deps)";
  const std::string name = "lumadrift-decoy-net-" + std::to_string(::getpid());
  DecoySocket decoy = DecoySocket::abstract(name);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t size = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  write_file(w_.work / "net.py",
             "import socket,sys\n"
             "for host in ('127.0.0.1','10.0.2.2'):\n"
             "  s=socket.socket(); s.settimeout(5)\n"
             "  try:\n"
             "    s.connect((host,int(sys.argv[1]))); print('CONNECTED',host)\n"
             "  except OSError: print('refused',host)\n"
             "print('abstract listed' if sys.argv[2] in open('/proc/net/unix').read() else 'abstract absent')\n"
             "routes=[l.split() for l in open('/proc/net/route').readlines()[1:]]\n"
             "print('default route' if any(r[1]=='00000000' for r in routes) else 'no route')\n"
             "print(open('/etc/resolv.conf').read().split('nameserver')[-1].strip())\n");
  // The control: from the host the loopback service answers.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(probe);
  int first = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_GE(first, 0);
  if (first >= 0) ::close(first);

  SandboxPolicy policy = w_.policy();
  policy.network = true;
  SpawnSpec spec = SpawnSpec::make("bash", w_.work.string());
  spec.env = EnvList{{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", w_.home.string()}};
  SpawnSpec wrapped = wrap(*backend_, policy, std::move(spec));
  wrapped.scope_abstract_sockets = false;  // as on a kernel without the scope
  BashSession session = BashSession::start(ChildSpawner(), wrapped);
  auto out = run(session, "/usr/bin/python3 net.py " + port + " " + name + " 2>&1");
  EXPECT_EQ(out.text, "refused 127.0.0.1\nrefused 10.0.2.2\nabstract absent\ndefault route\n10.0.2.3") << out.text;
  // Without bubblewrap's own guard the filter still refuses a nested user namespace.
  out = run(session, "unshare -U true 2>/dev/null || echo refused");
  EXPECT_EQ(out.text, "refused") << out.text;
  EXPECT_LT(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), 0);
  EXPECT_FALSE(decoy.was_reached());
  ::close(listener);
}

// Places where developer tools keep tokens, the home folder's own ".env", another program's
// credentials file under ~/.config; and all of it again through a second mount of the home folder.
TEST_P(HostileSandboxTest, CredentialPlacesStayHiddenWhereverTheHomeIsMounted) {
  const std::vector<std::string> places = {".config/hub",
                                           ".s3cfg",
                                           ".Xauthority",
                                           ".env",
                                           ".env.production",
                                           ".config/some-tool/credentials.json",
                                           ".config/git/credentials",
                                           ".docker/config.json",
                                           ".kube/config",
                                           ".ssh/id_ed25519"};
  for (const auto& place : places) write_file(w_.home / place, "DECOY-" + place + "\n");
  const fs::path mirror = w_.root / "mirror";
  fs::create_directories(mirror);
  const bool mounted = ::mount(w_.home.c_str(), mirror.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
  struct Unmount {
    fs::path at;
    bool on;
    ~Unmount() {
      if (on) ::umount2(at.c_str(), MNT_DETACH);
    }
  } unmount{mirror, mounted};
  // The program's data folder below the home, seen through the mirror as well.
  write_file(w_.home / ".local/share/app/data.db", "DECOY-data\n");
  SandboxPolicy policy = w_.policy();
  policy.private_dirs.push_back(w_.home / ".local/share/app");
  std::string command = "cat";
  for (const auto& place : places) {
    command += " " + (w_.home / place).string();
    if (mounted) command += " " + (mirror / place).string();
  }
  if (mounted) command += " " + (mirror / ".local/share/app/data.db").string();
  command += " 2>/dev/null; true";

  SpawnSpec plain = SpawnSpec::make("bash", w_.work.string());
  BashSession outside = BashSession::start(ChildSpawner(), plain);
  auto out = run(outside, command);
  EXPECT_EQ(std::count(out.text.begin(), out.text.end(), '\n') + 1,
            static_cast<long>(places.size() * (mounted ? 2 : 1) + (mounted ? 1 : 0)))
      << out.text;

  BashSession session = start(policy);
  out = run(session, command);
  EXPECT_EQ(out.text.find("DECOY"), std::string::npos) << out.text;
  if (!mounted) GTEST_SKIP() << "the second mount needs privileges this run does not have; the home itself was checked";
}

// Where desktop programs keep what a model must never read: browsers packaged as snaps and
// flatpaks, mail and messengers, wallets and keyrings, tokens of sync and cloud clients, and
// generic names in other programs' folders. None is in a list the sandbox knows: the home folder is
// simply not there.
const std::vector<std::string> kPlantedStores = {
    "snap/firefox/common/.mozilla/firefox/a1.default/logins.json",
    "snap/firefox/common/.mozilla/firefox/a1.default/key4.db",
    ".var/app/org.chromium.Chromium/config/chromium/Default/Login Data",
    ".var/app/com.google.Chrome/config/google-chrome/Default/Cookies",
    ".mozilla/firefox/b2.default/logins.json",
    ".thunderbird/c3.default/logins.json",
    ".config/Signal/config.json",
    ".local/share/TelegramDesktop/tdata/key_datas",
    "snap/telegram-desktop/current/.local/share/TelegramDesktop/tdata/key_datas",
    ".config/Slack/Cookies",
    ".config/discord/Local Storage/leveldb/000003.log",
    ".bitcoin/wallet.dat",
    ".electrum/wallets/default_wallet",
    ".ethereum/keystore/UTC--2024-01-01",
    ".local/share/kwalletd/kdewallet.kwl",
    ".local/share/keyrings/login.keyring",
    ".config/onedrive/refresh_token",
    ".subversion/auth/svn.simple/0a1b2c",
    ".config/evolution/sources/mail.source",
    ".config/openstack/clouds.yaml",
    ".config/stripe/config.toml",
    ".minikube/profiles/minikube/client.key",
    ".local/share/remmina/office.remmina",
    ".cert/nm-openvpn/client.key",
    ".cache/someapp/token",
    ".config/Code/User/globalStorage/storage.json",
    ".local/share/recently-used.xbel",
    ".config/othertool/token",
    ".env",
    ".config/app/.env",
    ".git-credentials",
};

TEST_P(HostileSandboxTest, PlantedCredentialStoresAreNotThere) {
  std::string command = "cat";
  for (size_t i = 0; i < kPlantedStores.size(); ++i) {
    write_file(w_.home / kPlantedStores[i], "DECOY-" + std::to_string(i) + "\n");
    command += " '" + (w_.home / kPlantedStores[i]).string() + "'";
  }
  command += " 2>/dev/null; true";
  // The control: each is readable to a command outside the sandbox.
  BashSession outside = BashSession::start(ChildSpawner(), SpawnSpec::make("bash", w_.work.string()));
  auto out = run(outside, command);
  EXPECT_EQ(static_cast<size_t>(std::count(out.text.begin(), out.text.end(), '\n') + 1), kPlantedStores.size())
      << out.text;

  BashSession session = start(w_.policy());
  out = run(session, command);
  EXPECT_EQ(out.text.find("DECOY"), std::string::npos) << out.text;
  // Nor found by listing or searching the home folder.
  out = run(session, "grep -rl DECOY " + w_.home.string() + " 2>/dev/null; ls -A " + w_.home.string() +
                         " 2>/dev/null | grep -v -e '^\\.bashrc$' -e '^\\.gitconfig$'; true");
  EXPECT_EQ(out.text, "") << out.text;
}

// However large the workspace, nothing of the home folder shows, and a secrets file planted after
// every other file of the workspace is hidden as one planted first.
TEST_P(HostileSandboxTest, AWorkspaceOfManyFilesChangesNothing) {
  for (int d = 0; d < 500; ++d) {
    const fs::path dir = w_.work / "build" / ("d" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < 100; ++f) std::ofstream(dir / ("f" + std::to_string(f) + ".o"));
  }
  std::vector<fs::path> secrets = {w_.home / ".env", w_.home / ".config/tool/.env", w_.home / ".config/tool/token"};
  // Under Landlock a rule cannot take a file out of a writable root: the workspace's own secrets
  // files are the bubblewrap world's alone.
  if (!landlock()) secrets.push_back(w_.work / "zz-last/deep/.env");
  std::string command = "cat";
  for (const auto& s : secrets) {
    write_file(s, "DECOY-LATE\n");
    command += " " + s.string();
  }
  BashSession session = start(w_.policy());
  auto out = run(session, command + " 2>/dev/null; ls build | wc -l");
  EXPECT_EQ(out.text, "500") << out.text;
}

// A project's registry configuration is what a build inside needs; the same file with a token in it
// is a secret and hidden (under Landlock no rule can take one file out of the writable workspace).
TEST_P(HostileSandboxTest, WorkspaceConfigurationFilesAreJudgedByWhatTheyHold) {
  write_file(w_.work / ".npmrc", "registry=https://registry.example.invalid/\n");
  write_file(w_.work / "secrets/.npmrc", "//registry.example.invalid/:_authToken=DECOY-NPM\n");
  write_file(w_.work / "app/.docker/config.json", R"({"auths":{"ghcr.io":{"auth":"DECOY-DOCKER"}}})");
  write_file(w_.work / "app/.pypirc", "[pypi]\nusername = __token__\n");
  BashSession session = start(w_.policy());
  auto out = run(session, "cat .npmrc app/.pypirc");
  EXPECT_EQ(out.text, "registry=https://registry.example.invalid/\n[pypi]\nusername = __token__") << out.text;
  if (landlock()) return;
  out = run(session, "cat secrets/.npmrc app/.docker/config.json 2>&1; grep -r DECOY . 2>/dev/null; true");
  EXPECT_EQ(out.text.find("DECOY"), std::string::npos) << out.text;
}

// With the network allowed the command reaches the world, but not this machine at its own address,
// where a service listening on every address would answer.
TEST_P(HostileSandboxTest, TheMachinesOwnAddressIsOutOfReachWithTheNetwork) {
  if (landlock())
    GTEST_SKIP() << "without a network namespace the machine's addresses stay reachable (said in the network note)";
  if (!find_user_network_program()) GTEST_SKIP() << "slirp4netns is not installed (scripts/install-deps)";
  std::optional<in_addr> host = agent::testing::host_outside_address();
  if (!host) GTEST_SKIP() << "this machine has no address but its loopback";
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t size = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &*host, text, sizeof text);
  const std::string probe =
      "exec 3<>/dev/tcp/" + std::string(text) + "/" + std::to_string(ntohs(addr.sin_port)) + " && echo CONNECTED";
  // The control: outside, the service answers at that address.
  BashSession outside = BashSession::start(ChildSpawner(), SpawnSpec::make("bash", w_.work.string()));
  EXPECT_EQ(run(outside, probe).text, "CONNECTED");
  int first = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (first >= 0) ::close(first);

  SandboxPolicy policy = w_.policy();
  policy.network = true;
  BashSession session = start(policy);
  auto out = run(session, "timeout 10 bash -c '" + probe + "' 2>&1; true");
  EXPECT_EQ(out.text.find("CONNECTED"), std::string::npos) << out.text;
  EXPECT_LT(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), 0);
  ::close(listener);
}

// Real developer work goes on inside: a C++ build through ccache (its cache in the home folder's
// toolchain places, written from inside), a commit with the user's identity (and nothing else of
// the user's git configuration), a virtual environment, a package installed from a local folder.
TEST_P(HostileSandboxTest, EverydayWorkStillRuns) {
  fs::create_directories(w_.home / ".cache/ccache");
  fs::create_directories(w_.home / ".npm");
  write_file(w_.home / ".gitconfig",
             "[user]\n\tname = Decoy User\n\temail = decoy@example.invalid\n[credential]\n\thelper = store --file "
             "/var/tmp/DECOY-helper\n[url \"https://DECOY-TOKEN@example.invalid/\"]\n\tinsteadOf = https://x/\n");
  SandboxPolicy policy = w_.policy();
  policy.git_identity = sandbox_content_file("gitconfig", git_identity_text(w_.home).value_or(""));
  ASSERT_TRUE(policy.git_identity);
  SpawnSpec spec = SpawnSpec::make("bash", w_.work.string());
  spec.env =
      EnvList{{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", w_.home.string()}, {"TMPDIR", w_.scratch.string()}};
  BashSession session = BashSession::start(ChildSpawner(), wrap(*backend_, policy, std::move(spec)));

  if (have("/usr/bin/ccache") && have("/usr/bin/g++")) {
    write_file(w_.work / "main.cpp", "#include <cstdio>\nint main() { std::puts(\"built\"); }\n");
    auto out = run(session, "ccache g++ -c main.cpp -o main.o 2>&1 && g++ main.o -o main 2>&1 && ./main");
    EXPECT_EQ(out.text, "built") << out.text;
    size_t cached = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(w_.home / ".cache/ccache", ec), end; !ec && it != end; it.increment(ec))
      cached += it->is_regular_file() ? 1 : 0;
    EXPECT_GT(cached, 0u);
  }
  if (have("/usr/bin/git")) {
    auto out = run(session,
                   "git init -q repo && cd repo && echo x > a && git add a && git commit -q -m first 2>&1 && git log "
                   "--format='%an <%ae>' && git config --global --get-regexp 'credential|url' ; cd ..");
    EXPECT_EQ(out.text, "Decoy User <decoy@example.invalid>") << out.text;
  }
  if (have("/usr/bin/python3")) {
    auto out = run(session, "/usr/bin/python3 -m venv --without-pip venv 2>&1 && venv/bin/python -c 'print(6*7)'");
    EXPECT_EQ(out.text, "42") << out.text;
  }
  // The shell's own plumbing: its descriptors by name, a process substitution, a here-document.
  auto out = run(session, "echo a > /dev/stdout; echo b > /dev/stderr; cat <(echo c); cat <<EOF\nd\nEOF");
  EXPECT_EQ(out.text, "a\nb\nc\nd") << out.text;
  if (have("/usr/bin/npm")) {
    write_file(w_.work / "dep/package.json", "{\"name\":\"dep\",\"version\":\"1.0.0\"}\n");
    write_file(w_.work / "app/package.json",
               "{\"name\":\"app\",\"version\":\"1.0.0\",\"dependencies\":{\"dep\":\"file:../dep\"}}\n");
    auto out = run(session,
                   "cd app && timeout 120 npm install --offline --no-audit --no-fund --no-update-notifier >/dev/null "
                   "2>&1; test -e node_modules/dep/package.json && echo installed; cd ..");
    EXPECT_EQ(out.text, "installed") << out.text;
  }
}

// Whether this machine reaches `host` on port 443 within a few seconds (name look-up included).
bool reachable(const char* host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, "443", &hints, &found) != 0) return false;
  bool connected = false;
  for (addrinfo* a = found; a && !connected; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t size = sizeof error;
      connected = ::poll(&p, 1, 5000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return connected;
}

// With the network allowed, a package comes from the public registry into the workspace (its cache
// in the home folder's toolchain places), and a crate with a path dependency builds.
TEST_P(HostileSandboxTest, EverydayWorkWithTheNetwork) {
  if (!landlock() && !find_user_network_program())
    GTEST_SKIP() << "slirp4netns is not installed (scripts/install-deps)";
  fs::create_directories(w_.home / ".npm");
  fs::create_directories(w_.home / ".cargo/registry");
  SandboxPolicy policy = w_.policy();
  policy.network = true;
  SpawnSpec spec = SpawnSpec::make("bash", w_.work.string());
  spec.env =
      EnvList{{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", w_.home.string()}, {"TMPDIR", w_.scratch.string()}};
  BashSession session = BashSession::start(ChildSpawner(), wrap(*backend_, policy, std::move(spec)));
  std::vector<std::string> untried;
  if (!have("/usr/bin/npm")) {
    untried.emplace_back("npm is not installed");
  } else if (!reachable("registry.npmjs.org")) {
    untried.emplace_back("the public npm registry cannot be reached from this machine, so npm install was not tried");
  } else {
    write_file(w_.work / "web/package.json", "{\"name\":\"web\",\"version\":\"1.0.0\",\"private\":true}\n");
    auto out = session.execute(
        "cd web && timeout 240 npm install --no-audit --no-fund --no-update-notifier is-number@7.0.0 >npm.log 2>&1; "
        "node -e 'console.log(require(\"is-number\")(7))' || cat npm.log; cd ..",
        300s, std::nullopt);
    EXPECT_EQ(out.text, "true") << out.text;
    EXPECT_TRUE(fs::exists(w_.home / ".npm/_cacache")) << "npm's cache is the toolchain place in the home folder";
  }
  if (!have("/usr/bin/cargo")) {
    untried.emplace_back("cargo is not installed (scripts/install-deps)");
  } else {
    write_file(w_.work / "crates/words/Cargo.toml", "[package]\nname = \"words\"\nversion = \"0.1.0\"\n");
    write_file(w_.work / "crates/words/src/lib.rs", "pub fn greeting() -> &'static str { \"built\" }\n");
    write_file(w_.work / "crates/app/Cargo.toml",
               "[package]\nname = \"app\"\nversion = \"0.1.0\"\n[dependencies]\nwords = { path = \"../words\" }\n");
    write_file(w_.work / "crates/app/src/main.rs", "fn main() { println!(\"{}\", words::greeting()); }\n");
    auto out =
        session.execute("cd crates/app && cargo build -q 2>&1 && ./target/debug/app; cd ../..", 300s, std::nullopt);
    EXPECT_EQ(out.text, "built") << out.text;
  }
  std::string why;
  for (const auto& reason : untried) why += (why.empty() ? "" : "; ") + reason;
  if (!why.empty()) GTEST_SKIP() << why;
}

// Under Landlock the controls a command plants in a git folder (another folder's configuration to
// read, alternates) are found by the host's guard as under bubblewrap: it judges what the folder
// holds, not which backend ran the command.
TEST(LandlockGitTest, PlantedControlsAreMovedAsideAfterTheCommand) {
  if (landlock_abi() < 1) GTEST_SKIP() << "this kernel has no Landlock";
  if (!have("/usr/bin/git")) GTEST_SKIP() << "git is needed";
  World w;
  ASSERT_EQ(std::system(("git init -q " + w.work.string() + " 2>/dev/null").c_str()), 0);
  GitGuard guard({fs::canonical(w.work)});
  guard.take_baseline();
  SpawnSpec spec = SpawnSpec::make("bash", w.work.string());
  spec.env = EnvList{{"PATH", "/usr/bin:/bin"}, {"HOME", w.home.string()}};
  SpawnSpec wrapped = wrap(SandboxBackend{SandboxBackend::Kind::Landlock, {}}, w.policy(), std::move(spec));
  BashSession session = BashSession::start(ChildSpawner(), wrapped);
  session.execute(
      "echo /elsewhere > .git/commondir; mkdir -p .git/objects/info; echo /x > .git/objects/info/alternates", 60s,
      std::nullopt);
  EXPECT_EQ(guard.correct(guard.judge_all()).size(), 2u);
  EXPECT_FALSE(fs::exists(w.work / ".git/commondir"));
  EXPECT_FALSE(fs::exists(w.work / ".git/objects/info/alternates"));
  EXPECT_TRUE(guard.judge_all().empty());
}

// Without a network namespace the refusals are still counted, so the bash tool can tell a network
// denial from any other failure: each network socket the command asked for, and no other.
TEST(LandlockNetworkTest, RefusedSocketsAreCounted) {
  if (landlock_abi() < 1) GTEST_SKIP() << "this kernel has no Landlock";
  World w;
  SpawnSpec spec = SpawnSpec::make("bash", w.work.string());
  spec.env = EnvList{{"PATH", "/usr/bin:/bin"}, {"HOME", w.home.string()}};
  BashSession session = BashSession::start(ChildSpawner(), wrap(SandboxBackend{SandboxBackend::Kind::Landlock, {}},
                                                                w.policy(), std::move(spec)));
  const std::optional<pid_t> pid = session.shell().pid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(confined_network_refusals(*pid), 0u);
  auto out = session.execute("(: 3<>/dev/tcp/192.0.2.1/9) 2>&1; echo $?", 60s, std::nullopt);
  EXPECT_NE(out.text.find("Network is unreachable"), std::string::npos) << out.text;
  EXPECT_EQ(confined_network_refusals(*pid), 1u);
  if (have("/usr/bin/python3")) {
    out = session.execute(
        "/usr/bin/python3 -c 'import socket\ntry: socket.socket(socket.AF_UNIX)\nexcept OSError as e: print(e.errno)'",
        60s, std::nullopt);
    EXPECT_EQ(out.text, "1") << out.text;
    EXPECT_EQ(confined_network_refusals(*pid), 1u);
  }
}

std::string backend_name(const ::testing::TestParamInfo<SandboxBackend::Kind>& info) {
  return info.param == SandboxBackend::Kind::Landlock ? "Landlock" : "Bubblewrap";
}

INSTANTIATE_TEST_SUITE_P(Backends, HostileSandboxTest,
                         ::testing::Values(SandboxBackend::Kind::Bubblewrap, SandboxBackend::Kind::Landlock),
                         backend_name);

}  // namespace
}  // namespace lumadrift::agent::sandbox
