/*
 * Builds the commands and HTTP servers that the MCP tests run against. The stdio helpers only fill
 * in a StdioCommand for StdioTransport::spawn() to start, whereas NodeHttpServer starts node
 * itself. It picks a port, spawns node with that port in its environment, and looks in /proc until
 * that very process is listening, changing ports if another process got there first. The /proc
 * lookups tie this to Linux.
 */
#include "platform/mcp/testing/servers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "platform/base/testing/source_root.h"

extern char** environ;

namespace lumadrift::mcp::testing {

std::string source_dir() { return test_support::source_root().string(); }

std::string node_program() { return "node"; }

StdioCommand node_command(std::vector<std::string> args) {
  StdioCommand command;
  command.program = node_program();
  command.args = std::move(args);
  // These two are the child's whole environment, and one that is unset here is left out. Without
  // PATH the transport could not find "node" in its usual directory.
  for (const char* name : {"PATH", "HOME"}) {
    if (const char* v = std::getenv(name)) command.env.emplace_back(name, v);
  }
  command.cwd = std::filesystem::temp_directory_path().string();
  command.server_name = "test";
  return command;
}

StdioCommand everything_stdio() {
  return node_command(
      {source_dir() + "/deps/node_modules/@modelcontextprotocol/server-everything/dist/index.js", "stdio"});
}

StdioCommand fake(const std::string& name, std::vector<std::string> args) {
  // For example, "hang" becomes platform/mcp/testing/fakes/hang.mjs under the source tree.
  std::vector<std::string> all{source_dir() + "/platform/mcp/testing/fakes/" + name + ".mjs"};
  for (auto& a : args) all.push_back(std::move(a));
  return node_command(std::move(all));
}

namespace {

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to choose a free port, which getsockname() reads back. It is released
  // again on return, so it is only a candidate that others may still take.
  addr.sin_port = 0;
  // A failed bind leaves port 0, which the caller's start then fails on.
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// The socket inodes listening on `port` on any local address (IPv4 or IPv6).
std::set<std::string> listening_inodes(int port) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
      // The table writes ports in hexadecimal: the local address "0100007F:1F90" has port 1F90,
      // which is 8080.
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
    }
  }
  return inodes;
}

// Whether process `pid` itself listens on `port`: a free port picked here can be taken by another
// test's server before node binds it, and a connection would then reach that server instead.
bool listens(pid_t pid, int port) {
  const auto inodes = listening_inodes(port);
  if (inodes.empty()) return false;
  std::error_code ec;
  // With `ec` given, a process that has already gone yields an empty listing, not an exception.
  // The same goes for a descriptor closed before its link is read.
  for (const auto& fd : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
    // "socket:[12345]" has 14 characters, so the substring from 8 of length 5 is the inode
    // "12345", without the bracket.
    if (target.starts_with("socket:[") && inodes.contains(target.substr(8, target.size() - 9))) return true;
  }
  return false;
}

// Starts node with `args` in a process group of its own, its port in `port_env`.
pid_t spawn_node(const std::vector<std::string>& args, const std::string& port_env, int port) {
  std::vector<std::string> argv_text{node_program()};
  argv_text.reserve(args.size() + 1);
  for (const auto& a : args) argv_text.push_back(a);
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  // Pointers are taken only once argv_text is complete, because a later push_back could move the
  // strings. The environment below is built in the same order.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(fmt::format("{}={}", port_env, port));
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Makes node the leader of its own group, as stop_node() signals the group by the negated pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is discarded; standard error stays that of the test process.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv_text[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("could not start node");
  return pid;
}

// Kills the whole group, then waits for the leader so that it does not remain as a zombie.
void stop_node(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

NodeHttpServer::NodeHttpServer(const std::vector<std::string>& args, const std::string& port_env,
                               const std::string& path) {
  // One deadline for all attempts together, not for each port.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    const int port = free_port();
    pid_ = spawn_node(args, port_env, port);
    for (;;) {
      // Tested before the check for any listener below, which would otherwise take node's own
      // socket for a stranger's and restart it.
      if (listens(pid_, port)) {
        url_ = fmt::format("http://127.0.0.1:{}{}", port, path);
        return;
      }
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("test server did not start");
      // Another process listens there: node cannot have the port, so it starts again on another.
      if (!listening_inodes(port).empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // The old node must go before the next pass overwrites pid_, the only record of it.
    stop_node(pid_);
  }
}

NodeHttpServer::~NodeHttpServer() {
  // Keeps the initial -1 away from stop_node(), where its negation would address process 1.
  if (pid_ > 0) stop_node(pid_);
}

std::unique_ptr<NodeHttpServer> everything_http() {
  return std::make_unique<NodeHttpServer>(
      std::vector<std::string>{
          source_dir() + "/deps/node_modules/@modelcontextprotocol/server-everything/dist/index.js", "streamableHttp"},
      "PORT", "/mcp");
}

std::unique_ptr<NodeHttpServer> stateless_http() {
  return std::make_unique<NodeHttpServer>(
      std::vector<std::string>{source_dir() + "/platform/mcp/testing/fakes/stateless_server.mjs"}, "PORT", "/mcp");
}

}  // namespace lumadrift::mcp::testing
