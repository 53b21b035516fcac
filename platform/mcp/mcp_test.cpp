/*
 * Exercises the client's connection to a server from both ends: real child processes over stdio,
 * loopback HTTP servers whose handlers misbehave on purpose, and an in-memory transport where the
 * test itself plays the server. Most tests build a transport, hand it to a Peer, call start and
 * then initialize, and check what a request returns or throws. Work that happens after a call
 * returns is awaited by polling or on a condition variable, with generous limits, so a slow
 * machine does not fail a test. State shared with server threads is atomic or guarded by a mutex.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/base/json.h"
#include "platform/base/testing/eventually.h"
#include "platform/http/testing/loopback_server.h"
#include "platform/log/logger.h"
#include "platform/mcp/http_transport.h"
#include "platform/mcp/inbound.h"
#include "platform/mcp/peer.h"
#include "platform/mcp/server_log.h"
#include "platform/mcp/stdio_transport.h"
#include "platform/mcp/testing/servers.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::mcp {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The least a Peer needs on the client side: it announces no capabilities, answers "ping", refuses
// other server requests with JSON-RPC's "method not found" and ignores notifications. The tests
// can therefore put what they see down to the peer and its transport.
class BareHandler : public ClientHandler {
 public:
  json client_info() const override {
    return json{{"protocolVersion", kProtocol2025},
                {"capabilities", json::object()},
                {"clientInfo", {{"name", "lumadrift"}, {"version", "0.1.0"}}}};
  }
  RequestOutcome handle_request(const std::string& method, const json&, const runtime::CancellationToken&) override {
    if (method == "ping") return json::object();
    return ErrorObject{-32601, method, {}};
  }
  void handle_notification(const std::string&, const json&) override {}
};

// Returns a peer whose handshake is done, so a test's first request is its own. The peer must be
// started first, since the answer to initialize arrives through the events that start connects. A
// handshake that fails throws out of here and fails the calling test.
std::shared_ptr<Peer> stdio_peer(const StdioCommand& command, StdioLimits limits = {}) {
  auto peer = Peer::create(StdioTransport::spawn(command, limits), std::make_shared<BareHandler>());
  peer->start();
  peer->initialize({}, 20s);
  return peer;
}

// A file that cannot be opened reads as an empty string, so a poll for some text in a log simply
// goes on until the server has created it.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Only picks a name; the file is made by whoever writes to it. The process id and the object's
// address keep the names of living objects apart, and removing a file that was never created is
// not an error.
struct TempFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("ld-mcp-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
  ~TempFile() { std::filesystem::remove(path); }
};

// Checks a full round trip against the reference server: the tool must be listed first, then
// called. It needs a peer that is already initialized.
void expect_echo(Peer& peer) {
  json tools = peer.request("tools/list", json::object(), {.idle = 20s});
  bool has_echo = false;
  for (const auto& t : tools["tools"]) has_echo = has_echo || t["name"] == "echo";
  EXPECT_TRUE(has_echo);
  json result = peer.request("tools/call", json{{"name", "echo"}, {"arguments", {{"message", "hi"}}}}, {.idle = 20s});
  EXPECT_EQ(result["content"][0]["text"], "Echo: hi");
}

TEST(McpStdio, TalksToTheReferenceServerInItsOwnProcessGroup) {
  auto transport = StdioTransport::spawn(testing::everything_stdio());
  // The pid is taken before the transport is moved into the peer; afterwards the test has no
  // handle on it.
  const int pid = transport->pid();
  // A process whose group id equals its own pid leads that group, so a signal to the group reaches
  // the server's children without touching the test.
  EXPECT_EQ(::getpgid(pid), pid);
  auto peer = Peer::create(std::move(transport), std::make_shared<BareHandler>());
  peer->start();
  peer->initialize({}, 20s);
  auto info = peer->server_info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ((*info)["protocolVersion"], "2025-11-25");
  EXPECT_EQ((*info)["serverInfo"]["name"], "mcp-servers/everything");
  expect_echo(*peer);
  // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still exists, so the
  // check below passes once the server has been reaped as well as ended.
  peer->close();
  // The whole group is gone shortly after the close.
  EXPECT_TRUE(test_support::eventually([&] { return ::kill(pid, 0) != 0; }));
}

// The live processes whose command line holds `marker` (a zombie's is empty).
size_t processes_with(const std::string& marker) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // The numeric directories of /proc are the processes; entries such as "self" are passed over,
    // which also avoids counting this process twice.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string cmdline;
    try {
      // The arguments are separated by NUL bytes. They are read as binary into a std::string,
      // whose search goes past the NULs, so a marker is found in whichever argument holds it.
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;  // the process ended while its command line was read ("No such process")
    }
    if (cmdline.find(marker) != std::string::npos) ++n;
  }
  return n;
}

std::string unique_marker(const char* what) {
  // The counter separates markers within one run and the pid separates runs side by side, so a
  // count does not include the servers of another test.
  static std::atomic<int> counter{0};
  return fmt::format("{}-{}-{}", what, ::getpid(), counter++);
}

// Run by the test below in a process of its own: starts two servers that never read their input
// again, abandons one and leaves the other open, and ends at once, as the program does.
TEST(McpStdio, DISABLED_ExitHelper) {
  const char* marker = std::getenv("LD_TEST_DEAF_MARKER");
  ASSERT_NE(marker, nullptr);
  // Being static, this peer is not destroyed when the test body returns, so its connection is
  // still open when the process begins to exit. The other peer is closed just before, which leaves
  // its server in the middle of its grace period.
  static std::shared_ptr<Peer> kept = stdio_peer(testing::fake("scripted", {"deaf", marker}));
  auto abandoned = stdio_peer(testing::fake("scripted", {"deaf", marker}));
  abandoned->close();
}

// A server that ignores the end of its input is still stopped: after its connection is closed,
// and when the program that started it ends before the grace is over.
TEST(McpStdio, ADeafServerIsStoppedAndNoneOutlivesTheProgram) {
  const std::string closed = unique_marker("deaf-closed");
  auto peer = stdio_peer(testing::fake("scripted", {"deaf", closed}));
  // The handshake is over when stdio_peer returns, so the server is surely running here. Without
  // this check, a marker missing from the command line would make the later count of 0 pass for no
  // reason.
  ASSERT_EQ(processes_with(closed), 1u);
  peer->close();
  EXPECT_TRUE(test_support::eventually([&] { return processes_with(closed) == 0; }));

  const std::string left = unique_marker("deaf-left");
  // The marker reaches the helper through its environment, not its arguments: processes_with reads
  // command lines, and the helper itself must not be counted as one of the servers.
  const std::string env_text = "LD_TEST_DEAF_MARKER=" + left;
  std::vector<std::string> args{"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                "--gtest_filter=McpStdio.DISABLED_ExitHelper"};
  std::vector<char*> argv;
  // argv and envp hold pointers into the strings of `args` and `env_texts`, so those vectors must
  // stay unchanged until execve has used them.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts{env_text};
  for (char** e = environ; *e; ++e) env_texts.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Everything that allocates is done before the fork. This process has several threads, and a
  // lock one of them held at that moment would stay locked in the child, so the child does nothing
  // but execve or _exit.
  const pid_t child = ::fork();
  if (child == 0) {
    ::execve(self.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Status 0 means that the helper ran and its own assertions held; 127 would mean that execve
  // failed. The servers are looked for only after the helper has been reaped, so any still running
  // have outlived it.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(test_support::eventually([&] { return processes_with(left) == 0; }));
}

TEST(McpStdio, FaultyServersCostBoundedTime) {
  {
    // Declared before the peer, so it is destroyed after it and the log file is removed once the
    // connection is gone.
    TempFile log;
    auto command = testing::fake("scripted", {"hang"});
    command.env.emplace_back("MCP_FAKE_LOG", log.path.string());
    auto peer = stdio_peer(command);
    try {
      peer->request("tools/call", json{{"name", "t"}}, {.idle = 300ms});
      FAIL() << "no time-out";
    } catch (const RequestError& e) {
      EXPECT_EQ(e.kind(), RequestError::Kind::Timeout);
      EXPECT_STREQ(e.what(), "request timeout after PT0.3S");
    }
    // The caller gets its time-out without waiting for the server to hear of it, so the
    // cancellation's reason may reach the server's log a little later and has to be polled for.
    EXPECT_TRUE(test_support::eventually(
        [&] { return read_file(log.path).find(R"("reason":"request timeout")") != std::string::npos; }));
  }
  {
    auto peer = stdio_peer(testing::fake("scripted", {"die"}));
    try {
      // The idle limit is long on purpose: the failure has to come from the closed connection, and
      // a time-out would carry a different text.
      peer->request("tools/call", json{{"name", "t"}}, {.idle = 20s});
      FAIL() << "no failure";
    } catch (const RequestError& e) {
      EXPECT_STREQ(e.what(), "Transport closed");
    }
  }
  {
    auto peer = stdio_peer(testing::fake("scripted", {"invalid"}));
    // The expected text is the call's own arguments sent back, which shows that the answer belongs
    // to this request and that the connection still works.
    json result = peer->request("tools/call", json{{"name", "t"}, {"arguments", {{"a", 1}}}}, {.idle = 20s});
    EXPECT_EQ(result["content"][0]["text"], R"({"a":1})");
  }
}

// An answer over the message limit is refused as that request's failure, whichever end of it names
// the request; the connection carries on and its next call is answered.
TEST(McpStdio, AnAnswerOverTheLimitIsRefusedAndTheConnectionStays) {
  struct Case {
    const char* mode;
    size_t limit;
    const char* refusal;
  };
  // The two modes are paired with different limits: a lowered one of 1 MB, and the default, which
  // the message gives as 32 MB. The refusal text therefore also checks that the configured limit
  // is the one reported.
  for (const Case& c : {Case{"flood", size_t{1} << 20, "larger than the 1 MB limit"},
                        Case{"huge", StdioLimits{}.max_message_bytes, "larger than the 32 MB limit"}}) {
    SCOPED_TRACE(c.mode);
    StdioLimits limits;
    limits.max_message_bytes = c.limit;
    auto peer = stdio_peer(testing::fake("scripted", {c.mode}), limits);
    try {
      peer->request("tools/call", json{{"name", "t"}}, {.idle = 60s});
      FAIL() << "no failure";
    } catch (const RequestError& e) {
      // This is the kind that answer_too_large builds. A time-out here would mean that the refused
      // answer was not matched to its request, because the id was not found in the bytes that were
      // kept.
      EXPECT_EQ(e.kind(), RequestError::Kind::Send);
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
    // The same peer is used again, so the reader must have found the end of the dropped message;
    // left in the middle of it, it could not recognise this answer.
    json result = peer->request("tools/call", json{{"name", "t"}, {"arguments", {{"a", 2}}}}, {.idle = 60s});
    EXPECT_EQ(result["content"][0]["text"], R"({"a":2})");
    EXPECT_FALSE(peer->is_closed());
  }
}

size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t total = 0, resident = 0;
  statm >> total >> resident;
  // The second number in statm is the resident set counted in pages, hence the multiplication by
  // the page size.
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// The memory a large answer took, accepted (40 MB) or refused (50 MB, over the limit), is given back
// to the system once the answer is gone, time after time, not kept by the allocator.
TEST(McpStdio, TheMemoryOfHugeAnswersIsGivenBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator keeps freed blocks in its quarantine";
#endif
  // Room for the 40 MB answer, which the default limit would refuse; the "huge" answer further
  // down runs under the default and is refused.
  StdioLimits roomy;
  roomy.max_message_bytes = size_t{64} << 20;
  // Taken once, before the first round. The later readings are compared with this same value, so
  // memory that is kept a little at a time adds up and shows by the third round.
  const size_t before = resident_bytes();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      auto peer = stdio_peer(testing::fake("scripted", {"flood"}), roomy);
      const json result = peer->request("tools/call", json{{"name", "t"}}, {.idle = 60s});
      // get_ref looks at the string in place; get would make another 40 MB copy in the middle of a
      // memory measurement.
      EXPECT_EQ(result["content"][0]["text"].get_ref<const std::string&>().size(), size_t{40} << 20);
    }
    auto peer = stdio_peer(testing::fake("scripted", {"huge"}));
    EXPECT_THROW(peer->request("tools/call", json{{"name", "t"}}, {.idle = 60s}), RequestError);
    // The accepted answer and its peer were destroyed with the block above. The second peer is
    // still open, so the refused answer's memory must have come back without the connection being
    // closed.
    const size_t after = resident_bytes();
    // The allowance of 16 MB covers ordinary growth and is well below a single 40 MB answer, so
    // keeping even one of them fails the test.
    EXPECT_LT(after, before + (size_t{16} << 20))
        << "before " << (before >> 20) << " MB, after " << (after >> 20) << " MB";
  }
}

// A request whose method is not a text is refused with a JSON-RPC error, and the reader goes on.
TEST(McpStdio, AMalformedServerRequestIsRefusedAndReadingGoesOn) {
  auto peer = stdio_peer(testing::fake("scripted", {"malformed"}));
  json result = peer->request("tools/call", json{{"name", "t"}}, {.idle = 60s});
  // The fake puts the reply it got to its malformed request into the text of its own answer, so
  // the text is parsed again to see what the client wrote back.
  const json reply = json::parse(result["content"][0]["text"].get<std::string>());
  EXPECT_EQ(reply["id"], "bad-1");
  EXPECT_EQ(reply["error"]["code"], -32600);
  json again = peer->request("tools/call", json{{"name", "t"}, {"arguments", {{"b", 1}}}}, {.idle = 60s});
  EXPECT_EQ(again["content"][0]["text"], R"({"b":1})");
}

// A transport in memory: what the peer sends is kept, and the test plays the server.
class MemoryTransport : public Transport {
 public:
  // Shared by the transport, which the peer owns, and the test, which can therefore still read it
  // after the transport is gone. The mutex guards the messages, the events and the closed flag;
  // the condition variable signals a new message.
  struct Wire {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<json> sent;
    TransportEvents events;
    bool closed = false;
  };
  explicit MemoryTransport(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  void start(TransportEvents events) override {
    std::lock_guard lock(wire_->mutex);
    wire_->events = std::move(events);
  }
  void send(const json& message) override {
    std::lock_guard lock(wire_->mutex);
    wire_->sent.push_back(message);
    wire_->cv.notify_all();
  }
  // Only the first call reports the closing. The callback is copied and run after the lock is
  // released, so it may call back into this transport, whose methods take the same non-recursive
  // mutex.
  void close() override {
    TransportEvents events;
    {
      std::lock_guard lock(wire_->mutex);
      if (wire_->closed) return;
      wire_->closed = true;
      events = wire_->events;
    }
    if (events.on_closed) events.on_closed("closed by client");
  }

 private:
  std::shared_ptr<Wire> wire_;
};

// The last message the peer sent that `match` accepts, waiting up to `within` for one; null if none.
json last_sent(MemoryTransport::Wire& wire, const std::function<bool(const json&)>& match,
               std::chrono::nanoseconds within) {
  // The predicate goes through the whole list each time, so a message sent before this call counts
  // too, and a later match overwrites an earlier one. `match` runs with the lock held and must not
  // use the wire itself. When the time runs out, `found` is still null.
  std::unique_lock lock(wire.mutex);
  json found;
  wire.cv.wait_for(lock, within, [&] {
    for (const auto& m : wire.sent)
      if (match(m)) found = m;
    return !found.is_null();
  });
  return found;
}

// Hands `message` to the peer as if the server had sent it.
void deliver_to(MemoryTransport::Wire& wire, const json& message) {
  // The events are copied out so that the handler runs without the lock: the peer may answer at
  // once through send, which locks the same mutex. The peer must have been started, or on_message
  // is empty and the call throws. The handler runs on the test's thread, so what it throws lands
  // in the test.
  TransportEvents events;
  {
    std::lock_guard lock(wire.mutex);
    events = wire.events;
  }
  events.on_message(message);
}

// A message whose method is a number, tagged with an open subscription's id, is refused with a
// JSON-RPC error; the reader goes on and a later answer still reaches its request.
TEST(McpPeer, AMalformedMessageTaggedWithASubscriptionIsRefused) {
  auto wire = std::make_shared<MemoryTransport::Wire>();
  auto peer = Peer::create(std::make_unique<MemoryTransport>(wire), std::make_shared<BareHandler>());
  peer->start();
  auto sent = [&](const std::function<bool(const json&)>& match) { return last_sent(*wire, match, 60s); };
  auto deliver = [&](const json& message) { deliver_to(*wire, message); };
  // listen does not return before the server acknowledges, and here the test is the server, so the
  // call needs a thread of its own. The lambda holds the peer by shared pointer and keeps it alive
  // until the call ends.
  auto listening = runtime::spawn_blocking([peer] { return peer->listen(json{{"toolsListChanged", true}}, 60s); });
  const json listen = sent([](const json& m) { return m.value("method", "") == "subscriptions/listen"; });
  ASSERT_FALSE(listen.is_null());
  // A subscription is named by the id of the request that opened it, so the tag can be built only
  // after the listen request has been seen on the wire.
  const json tag{{"io.modelcontextprotocol/subscriptionId", listen["id"]}};
  deliver(json{{"jsonrpc", "2.0"},
               {"method", "notifications/subscriptions/acknowledged"},
               {"params", {{"_meta", tag}, {"notifications", {{"toolsListChanged", true}}}}}});
  ASSERT_TRUE(listening.join_for(60s).has_value());

  // Left waiting while the malformed message goes in, to show that a request already in flight is
  // not lost along with it.
  auto call = runtime::spawn_blocking([peer] { return peer->request("tools/list", json::object(), {.idle = 60s}); });
  const json list = sent([](const json& m) { return m.value("method", "") == "tools/list"; });
  // The tag leads the message towards the subscription and the numeric method makes it unusable
  // there. Handling it must not throw, because the exception would leave through the reader.
  EXPECT_NO_THROW(deliver(json{{"jsonrpc", "2.0"}, {"id", "bad-1"}, {"method", 42}, {"params", {{"_meta", tag}}}}));
  // contains is asked first because notifications have no id, and operator[] on a const json must
  // not be used with a key that is missing.
  const json refusal = sent([](const json& m) { return m.contains("id") && m["id"] == "bad-1"; });
  EXPECT_EQ(refusal["error"]["code"], -32600);
  deliver(json{{"jsonrpc", "2.0"}, {"id", list["id"]}, {"result", {{"tools", json::array()}}}});
  auto result = call.join_for(60s);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["tools"], json::array());
  EXPECT_FALSE(peer->is_closed());
  peer->close();
}

// A server that breaks a subscription's rules ends it with "Unexpected response type" and is told
// why in a "notifications/cancelled" for the listen request; a cancellation of the listen request
// itself ends the subscription quietly.
TEST(McpPeer, ASubscriptionEndsOnTheServersBrokenRules) {
  // `message` is a function and not a value because the listen request's id is known only once the
  // peer has sent it, separately for each case.
  struct Case {
    const char* name;
    bool acknowledge_first;
    std::function<json(const json& listen_id)> message;
    const char* reason;  // sent to the server; nullptr: nothing sent, the subscription just ends
  };
  // Builds a notification that claims to belong to subscription `id`. Any other params are kept
  // and the tag is added beside them.
  auto tagged = [](json id, std::string method, json params = json::object()) {
    params["_meta"] = json{{"io.modelcontextprotocol/subscriptionId", id}};
    return json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
  };
  const std::vector<Case> cases{
      {"an acknowledgement of another subscription", false,
       [&](const json&) {
         return tagged(999, "notifications/subscriptions/acknowledged",
                       {{"notifications", {{"toolsListChanged", true}}}});
       },
       "subscription acknowledgment ID mismatch"},
      {"a notification before the acknowledgement", false,
       [&](const json& id) { return tagged(id, "notifications/tools/list_changed"); },
       "notification received before subscription acknowledgment"},
      {"a notification of another subscription", true,
       [&](const json&) { return tagged(999, "notifications/tools/list_changed"); },
       "subscription notification ID mismatch"},
      {"a cancellation of another request", true,
       [&](const json& id) {
         // Tagged with the right subscription but naming a different request: the tag passes, and
         // the requestId is what breaks the rule.
         return tagged(id, "notifications/cancelled", {{"requestId", 12345}});
       },
       "subscription cancellation ID mismatch"},
      {"a cancellation of the listen request", true,
       [&](const json& id) {
         // This one carries no tag; the requestId alone ties it to the subscription.
         return json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}};
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto wire = std::make_shared<MemoryTransport::Wire>();
    auto peer = Peer::create(std::make_unique<MemoryTransport>(wire), std::make_shared<BareHandler>());
    peer->start();
    auto sent = [&](const std::function<bool(const json&)>& match, std::chrono::nanoseconds within) {
      return last_sent(*wire, match, within);
    };
    auto deliver = [&](const json& message) { deliver_to(*wire, message); };
    // Both outcomes come back as a value, an opened subscription or the error's text, so a refusal
    // can be examined on the test's thread after the join.
    auto listening = runtime::spawn_blocking([peer]() -> std::variant<std::shared_ptr<Subscription>, std::string> {
      try {
        return peer->listen(json{{"toolsListChanged", true}}, 60s);
      } catch (const RequestError& e) {
        return std::string(e.what());
      }
    });
    const json listen = sent([](const json& m) { return m.value("method", "") == "subscriptions/listen"; }, 60s);
    ASSERT_FALSE(listen.is_null());
    const json id = listen["id"];
    std::string error;
    if (c.acknowledge_first) {
      deliver(
          tagged(id, "notifications/subscriptions/acknowledged", {{"notifications", {{"toolsListChanged", true}}}}));
      // Waiting for listen to return makes sure that the acknowledgement was accepted before the
      // case's message goes in; the message is then judged by the rules of an open subscription.
      auto opened = listening.join_for(60s);
      ASSERT_TRUE(opened.has_value() && std::holds_alternative<std::shared_ptr<Subscription>>(*opened));
      auto subscription = std::get<std::shared_ptr<Subscription>>(*opened);
      deliver(c.message(id));
      try {
        // A quiet end gives nullopt and a reason, and `error` stays empty; a broken rule makes
        // next throw, which skips both checks and fills `error`. If a broken rule failed to throw,
        // the comparison with "Unexpected response type" below would catch it.
        EXPECT_EQ(subscription->next({}), std::nullopt);
        EXPECT_EQ(subscription->end_reason(), "cancelled");
      } catch (const RequestError& e) {
        error = e.what();
      }
    } else {
      // Without an acknowledgement there is no subscription to ask yet, so the broken rule has to
      // come out of listen itself.
      deliver(c.message(id));
      auto refused = listening.join_for(60s);
      ASSERT_TRUE(refused.has_value() && std::holds_alternative<std::string>(*refused));
      error = std::get<std::string>(*refused);
    }
    auto cancellation = [&](const json& m) { return m.value("method", "") == "notifications/cancelled"; };
    if (c.reason) {
      EXPECT_EQ(error, "Unexpected response type");
      const json notice = sent(cancellation, 60s);
      // The whole params object is compared, so the notice must name the listen request and the
      // reason and hold nothing else.
      EXPECT_EQ(notice["params"], (json{{"requestId", id}, {"reason", c.reason}}));
    } else {
      EXPECT_EQ(error, "");
      // That nothing is sent can be shown only by waiting for a while. The wait is short because
      // this case pays for it in full on each run.
      EXPECT_TRUE(sent(cancellation, 200ms).is_null());
    }
    peer->close();
  }
}

TEST(McpInbound, DeepValuesAreCutAndOversizedMessagesKeepTheirId) {
  // Brackets inside strings do not count; the value nested too deep becomes null.
  std::string deep = R"({"id":3,"result":{"tools":[{"name":"ok","d":"[[[{"},{"name":"deep","s":)";
  // The string "]]" sits at the very bottom of the 300 levels: if its brackets counted, the cut
  // would end too early and the closing brackets left over would spoil the JSON.
  deep += std::string(300, '[') + R"("]]")" + std::string(300, ']') + "}]}}";
  auto message = parse_server_message(deep);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ((*message)["result"]["tools"][0]["name"], "ok");
  EXPECT_EQ((*message)["result"]["tools"][0]["d"], "[[[{");
  EXPECT_EQ((*message)["result"]["tools"][1]["name"], "deep");
  // Reading the result back out shows that the cut went deep enough: what is left is within the
  // limit.
  EXPECT_EQ(nesting_deeper_than((*message).dump()), std::nullopt);
  // Text that is merely incomplete is not rescued by the fallbacks; cutting deep values must not
  // make broken JSON acceptable.
  EXPECT_FALSE(parse_server_message("{\"id\":1,").has_value());

  struct Case {
    std::string head, tail;
    json id;
  };
  // Three times what is kept, so adding it replaces the whole tail and fills up the head. Two of
  // them put the beginning and the end of the message far apart, and an id is then visible from
  // one side only.
  const std::string filler(3 * OversizedMessage::kKept, 'x');
  // The id stands first, last, or nowhere. The nullptr becomes a JSON null and marks the case in
  // which no id may be found.
  for (const Case& c : {Case{R"({"jsonrpc":"2.0","id":7,"result":{"text":")", R"("}})", 7},
                        Case{R"({"result":{"text":")", R"("}},"jsonrpc":"2.0","id":"r-9"})", "r-9"},
                        Case{R"({"result":{"text":")", R"("}})", nullptr}}) {
    OversizedMessage big;
    big.add(c.head);
    big.add(filler);
    big.add(filler);
    big.add(c.tail);
    // The size counts all the bytes that were added, including those in the middle that were
    // dropped.
    EXPECT_EQ(big.size(), c.head.size() + 2 * filler.size() + c.tail.size());
    if (c.id.is_null()) {
      EXPECT_FALSE(big.response_id().has_value());
    } else {
      EXPECT_EQ(big.response_id(), c.id);
    }
  }
}

// A server that floods its standard error gets its budget of the log and no more, under the
// target a log trim drops first; the connection goes on.
TEST(McpStdio, AStandardErrorFloodIsCappedInTheLog) {
  // Created before the peer so that lines logged while the server starts are captured as well.
  log::LogCapture capture;
  StdioLimits limits;
  limits.max_logged_stderr_bytes = 10'000;
  auto peer = stdio_peer(testing::fake("scripted", {"stderr-flood"}), limits);
  json result = peer->request("tools/call", json{{"name", "t"}}, {.idle = 60s});
  EXPECT_EQ(result["content"][0]["text"], "flooded");
  EXPECT_TRUE(test_support::eventually(
      [&] { return capture.contains("wrote more standard error than is logged; the rest is dropped"); }));
  size_t server_lines = 0;
  for (const auto& line : capture.lines()) server_lines += line.target == kServerOutputTarget;
  // Some output must get through, or a log that dropped all of it would pass too; the upper bound
  // is what shows the cap at work.
  EXPECT_GT(server_lines, 0u);
  EXPECT_LE(server_lines, 11u);
  peer->close();
}

// A reply with bytes that are not UTF-8 or an unpaired surrogate escape is read with replacement
// characters and answers its call, over stdio and HTTP; the bad bytes are logged once.
TEST(McpInbound, TextThatIsNotUtf8IsReadWithReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    // nullopt means that the text needs no mending, which mend_server_text reports by returning
    // nothing at all.
    std::optional<std::string> mended;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"a":"plain é \u00e9 \ud83d\ude00"})", std::nullopt},
           {"{\"a\":\"x\xFFy\"}", "{\"a\":\"x" + fffd + "y\"}"},
           {"{\"a\":\"\xC0\x80\xED\xA0\x80\xF4\x90\x80\x80\"}",
            "{\"a\":\"" + fffd + fffd + fffd + fffd + fffd + fffd + fffd + fffd + fffd + "\"}"},
           {"{\"a\":\"cut \xE2\x82\"}", "{\"a\":\"cut " + fffd + fffd + "\"}"},
           {R"({"a":"\ud800x","b":"\udc00","c":"\\ud800"})", R"({"a":"\ufffdx","b":"\ufffd","c":"\\ud800"})"},
           {R"({"a":"\ud800\u0041"})", R"({"a":"\ufffd\u0041"})"},
           {R"({"\ud800":1})", R"({"\ufffd":1})"},
       }) {
    auto mended = mend_server_text(c.text);
    EXPECT_EQ(mended ? std::optional<std::string>(mended->text) : std::nullopt, c.mended) << c.text;
    if (c.mended) {
      // The replacement must leave valid JSON, in names as well as in values: the last case has
      // its bad escape in a key.
      EXPECT_TRUE(try_parse_json(*c.mended).has_value()) << *c.mended;
      std::string bad;
      EXPECT_TRUE(parse_server_message(c.text, &bad).has_value()) << c.text;
      EXPECT_FALSE(bad.empty());
    }
  }
  // The bytes \xff, \xc0 and \x80 give three replacement characters; after the "b" one more fault
  // gives the fourth.
  const std::string expected = "a" + fffd + fffd + fffd + "b" + fffd + "c";
  {
    log::LogCapture capture;
    auto peer = stdio_peer(testing::fake("scripted", {"bad-utf8"}));
    // Two calls over one connection both bring the same bad reply, while the count below allows a
    // single note in the log.
    for (int i = 0; i < 2; ++i) {
      json result = peer->request("tools/call", json{{"name", "t"}}, {.idle = 20s});
      EXPECT_EQ(result["content"][0]["text"], expected);
    }
    const std::string log = capture.text();
    size_t notes = 0;
    for (const auto& line : capture.lines())
      notes += line.message.find("not valid UTF-8 (\\xff\\xc0\\x80b") != std::string::npos;
    EXPECT_EQ(notes, 1u) << log;
    peer->close();
  }
  {
    http::LoopbackServer server;
    server.server().Post("/mcp", [](const httplib::Request& req, httplib::Response& res) {
      const json message = json::parse(req.body);
      if (!message.contains("id")) {
        res.status = 202;
        return;
      }
      if (message["method"] == "initialize") {
        res.set_content(json{{"jsonrpc", "2.0"},
                             {"id", message["id"]},
                             {"result", {{"protocolVersion", kProtocol2025}, {"capabilities", json::object()}}}}
                            .dump(),
                        "application/json");
        return;
      }
      // The body is put together by hand because json::dump throws on a string that is not valid
      // UTF-8. The text holds one stray byte and one unpaired escape, hence two replacement
      // characters in the result.
      res.set_content("{\"jsonrpc\":\"2.0\",\"id\":" + message["id"].dump() +
                          ",\"result\":{\"text\":\"a\xFF\\ud800\"}}",
                      "application/json");
    });
    // With 405 the server says that it offers no event stream of its own, so the client works with
    // POST alone.
    server.server().Get("/mcp", [](const httplib::Request&, httplib::Response& res) { res.status = 405; });
    server.start();
    auto peer =
        Peer::create(std::make_unique<HttpTransport>(HttpTransportConfig{.url = server.url("/mcp")}, http::Client()),
                     std::make_shared<BareHandler>());
    peer->start();
    peer->initialize({}, 20s);
    EXPECT_EQ(peer->request("tools/call", json{{"name", "t"}}, {.idle = 20s})["text"], "a" + fffd + fffd);
    peer->close();
  }
}

TEST(McpStdio, ProgressRestartsTheIdleLimitOnlyWhenAsked) {
  // The server reports progress every 100 ms and answers after 4 s: the idle limit is many progress
  // reports long, so only a missing reset (never a slow report) makes the call run into it.
  auto peer = stdio_peer(testing::fake("scripted", {"progress", "4000"}));
  // The answer takes 4 s against an idle limit of 1.5 s, so the call succeeds only if the progress
  // reports keep restarting that limit. The 60 s hard limit plays no part here.
  json result =
      peer->request("tools/call", json{{"name", "t"}}, {.idle = 1500ms, .hard = 60s, .reset_on_progress = true});
  EXPECT_EQ(result["content"][0]["text"].get<std::string>().rfind("done", 0), 0u);
  try {
    // The same reports arrive but are not allowed to restart the limit, so the call ends after 1.5
    // s, and limit() names the idle limit as the one that ran out.
    peer->request("tools/call", json{{"name", "t"}}, {.idle = 1500ms, .hard = 60s, .reset_on_progress = false});
    FAIL() << "no time-out";
  } catch (const RequestError& e) {
    EXPECT_EQ(e.limit(), 1500ms);
  }
  try {
    // Progress keeps the idle limit from running out, but the hard limit is not restarted: it ends
    // the call at 2.5 s, before the answer at 4 s.
    peer->request("tools/call", json{{"name", "t"}}, {.idle = 1500ms, .hard = 2500ms, .reset_on_progress = true});
    FAIL() << "no time-out";
  } catch (const RequestError& e) {
    EXPECT_STREQ(e.what(), "request timeout after PT2.5S");
  }
}

TEST(McpStdio, MissingProgramFailsToStart) {
  // An otherwise working command with just the program's name replaced. The failure must show in
  // spawn itself, before there is a peer whose handshake would have to time out.
  auto command = testing::node_command({});
  command.program = "no-such-program-here";
  EXPECT_THROW(StdioTransport::spawn(command), Error);
}

TEST(McpHttp, TalksToTheReferenceServerWithASession) {
  auto server = testing::everything_http();
  auto transport = std::make_unique<HttpTransport>(HttpTransportConfig{.url = server->url()}, http::Client());
  // The peer takes ownership of the transport, so this pointer is valid only while the peer lives.
  // It is kept to ask for the session id, which the Transport interface used by the peer is not
  // needed for.
  auto* raw = transport.get();
  auto peer = Peer::create(std::move(transport), std::make_shared<BareHandler>());
  peer->start();
  peer->initialize({}, 20s);
  EXPECT_TRUE(raw->session_id().has_value());
  expect_echo(*peer);
  peer->close();
}

// The client offers its newest revision and works on in an older one the server answers with,
// naming it on every later request; a revision it does not speak ends the handshake.
TEST(McpHttp, NegotiatesAnOlderRevision) {
  for (const std::string answered : {"2025-06-18", "2024-11-05", "2099-01-01"}) {
    // Declared before the server, so they are destroyed after it; its handlers run on other
    // threads and write to them.
    std::mutex mutex;
    std::vector<std::string> offered, named;  // initialize's protocolVersion; later requests' header
    http::LoopbackServer server;
    server.server().Post("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
      json m = json::parse(req.body);
      std::lock_guard lock(mutex);
      if (m["method"] == "initialize") {
        offered.push_back(m["params"]["protocolVersion"]);
        res.set_content(json{{"jsonrpc", "2.0"},
                             {"id", m["id"]},
                             {"result", {{"protocolVersion", answered}, {"capabilities", json::object()}}}}
                            .dump(),
                        "application/json");
      } else if (m.contains("id")) {
        // Requests that have an id are recorded and notifications are not, so the one tools/list
        // below gives exactly one entry.
        named.push_back(req.get_header_value("MCP-Protocol-Version"));
        res.set_content(json{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", {{"tools", json::array()}}}}.dump(),
                        "application/json");
      } else {
        res.status = 202;
      }
    });
    server.server().Get("/mcp", [](const httplib::Request&, httplib::Response& res) { res.status = 405; });
    server.start();
    auto peer =
        Peer::create(std::make_unique<HttpTransport>(HttpTransportConfig{.url = server.url("/mcp")}, http::Client()),
                     std::make_shared<BareHandler>());
    peer->start();
    if (answered == "2099-01-01") {
      // The server's answer is a valid response; what ends the handshake is the revision it names,
      // which the client does not speak.
      EXPECT_THROW(peer->initialize({}, 5s), RequestError);
    } else {
      peer->initialize({}, 5s);
      EXPECT_EQ(peer->protocol_version(), answered);
      peer->request("tools/list", json::object(), {.idle = 5s});
      std::lock_guard lock(mutex);
      EXPECT_EQ(named, std::vector<std::string>{answered});
    }
    peer->close();
    std::lock_guard lock(mutex);
    // The offer is the same whatever the server answers, and it is made once: the client does not
    // try again with an older revision.
    EXPECT_EQ(offered, std::vector<std::string>{"2025-11-25"}) << answered;
  }
}

TEST(McpHttp, ResumesABrokenEventStreamAndEndsTheSession) {
  std::mutex mutex;
  std::vector<std::string> seen;  // method, Last-Event-ID, session id
  http::LoopbackServer server;
  server.server().Post("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    json m = json::parse(req.body);
    {
      // The lock covers only the record, not the building of the answer.
      std::lock_guard lock(mutex);
      seen.push_back("POST " + m.value("method", std::string("-")) + " " + req.get_header_value("Mcp-Session-Id"));
    }
    if (m["method"] == "initialize") {
      res.set_header("Mcp-Session-Id", "s-1");
      res.set_content(json{{"jsonrpc", "2.0"},
                           {"id", m["id"]},
                           {"result", {{"protocolVersion", "2025-11-25"}, {"capabilities", json::object()}}}}
                          .dump(),
                      "application/json");
    } else if (m.contains("id")) {
      // The stream names an event id and a retry time, then breaks before the answer.
      res.set_content(
          "id: e-1\nretry: 50\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{\"level\":\"info\",\"data\":\"x\"}}\n\n",
          "text/event-stream");
    } else {
      res.status = 202;
    }
  });
  server.server().Get("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string last = req.get_header_value("Last-Event-ID");
    {
      std::lock_guard lock(mutex);
      seen.push_back("GET " + last);
    }
    // The resumed stream brings the answer that the POST left out. Its id is written as 2 because
    // initialize was the peer's first request and tools/list its second. A GET with any other
    // Last-Event-ID, such as the one for the server's own stream, gets 405.
    if (last == "e-1") {
      res.set_content("id: e-2\ndata: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"ok\":true}}\n\n",
                      "text/event-stream");
    } else {
      res.status = 405;
    }
  });
  server.server().Delete("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    seen.push_back("DELETE " + req.get_header_value("Mcp-Session-Id"));
    res.status = 200;
  });
  server.start();
  auto peer =
      Peer::create(std::make_unique<HttpTransport>(HttpTransportConfig{.url = server.url("/mcp")}, http::Client()),
                   std::make_shared<BareHandler>());
  peer->start();
  peer->initialize({}, 5s);
  json result = peer->request("tools/list", json::object(), {.idle = 5s});
  EXPECT_EQ(result["ok"], true);
  peer->close();
  // The DELETE may arrive after close has returned, so it is waited for. The lock is taken anew at
  // each poll because the handler needs it to add its line.
  EXPECT_TRUE(test_support::eventually([&] {
    std::lock_guard lock(mutex);
    return std::find(seen.begin(), seen.end(), "DELETE s-1") != seen.end();
  }));
  std::lock_guard lock(mutex);
  // Only the presence of these lines is checked, not their order: the GET for the server's own
  // stream can come at different moments among the others.
  std::string all;
  for (const auto& s : seen) all += s + "\n";
  EXPECT_NE(all.find("POST tools/list s-1"), std::string::npos) << all;
  EXPECT_NE(all.find("GET e-1"), std::string::npos) << all;
  EXPECT_NE(all.find("DELETE s-1"), std::string::npos) << all;
}

// A server that takes connections, reads whatever comes and never finishes an answer: on each
// connection it writes `head` (nothing, or a response head that never ends) and then stays quiet.
// It counts the connections it took and those the client closed.
class StallingServer {
 public:
  // The port is left at 0 so that the system picks a free one, which getsockname then reads back.
  // The thread starts last, when the socket is listening and all members, also those declared
  // after thread_, have been constructed.
  explicit StallingServer(std::string head) : head_(std::move(head)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // The thread is joined before the sockets are closed, because it uses clients_ without a lock.
  // Its poll wakes at least every 50 ms and then sees the flag. Closing the sockets here does not
  // add to closed_.
  ~StallingServer() {
    stop_ = true;
    thread_.join();
    for (int fd : clients_) ::close(fd);
    ::close(listen_fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  // Waits (at most a generous minute) until at least `accepted` connections came and every one was closed.
  bool all_closed_after(size_t accepted) {
    // Both conditions are needed: closed_ equals accepted_ at the start too, when both are 0, and
    // would be satisfied before the client has connected.
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 60s, [&] { return accepted_ >= accepted && closed_ == accepted_; });
  }
  bool accepted_at_least(size_t accepted) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 60s, [&] { return accepted_ >= accepted; });
  }

 private:
  void run() {
    while (!stop_) {
      // The list is built anew each round, with the listening socket first and the clients from
      // index 1 on; the loop below relies on that layout.
      std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
      for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd >= 0) {
          // The client may already have closed the connection. Without MSG_NOSIGNAL the write
          // would then raise SIGPIPE and end the whole test program.
          if (!head_.empty()) (void)::send(fd, head_.data(), head_.size(), MSG_NOSIGNAL);
          clients_.push_back(fd);
          // The lock protects the two counters that the test's thread reads. clients_ is used by
          // this thread alone until it has been joined.
          std::lock_guard lock(mutex_);
          ++accepted_;
          cv_.notify_all();
        }
      }
      // Goes through `fds`, not clients_, since clients_ is changed inside the loop. A connection
      // accepted in this round is not in `fds` yet and gets its turn in the next.
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        // What the client sends is read and thrown away. A result of 0 means that it closed the
        // connection and a negative one that the connection failed; both count as closed.
        if (::recv(fds[i].fd, buffer, sizeof buffer, 0) > 0) continue;
        std::erase(clients_, fds[i].fd);
        ::close(fds[i].fd);
        std::lock_guard lock(mutex_);
        ++closed_;
        cv_.notify_all();
      }
    }
  }

  std::string head_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> clients_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t accepted_ = 0, closed_ = 0;
};

// A server that never answers, or never ends its response head, costs a request its time limit
// and a stopped request nothing: each returns, its POST is closed, and the cancellation notice
// that follows a time-out is itself bounded.
TEST(McpHttp, AStallingServerNeverHoldsARequestPastItsLimitOrItsStop) {
  // An empty head keeps the client waiting for the first byte. The other one starts a valid
  // response but never sends the blank line that ends a head, so bytes have arrived and yet there
  // is no answer.
  for (const std::string& head :
       {std::string(), std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nX-Pad: ")}) {
    SCOPED_TRACE(head.empty() ? "silent" : "endless head");
    {
      StallingServer server(head);
      auto peer =
          Peer::create(std::make_unique<HttpTransport>(HttpTransportConfig{.url = server.url()}, http::Client()),
                       std::make_shared<BareHandler>());
      peer->start();
      auto call = runtime::spawn_blocking([peer] {
        try {
          // There is no initialize before this, as the server would not answer it either; the
          // request is the first message on the connection.
          peer->request("tools/call", json{{"name", "t"}}, {.idle = 200ms});
        } catch (const RequestError& e) {
          return e.kind();
        }
        // Reached only if the request returns normally, which this server cannot bring about. The
        // value differs from the expected kind, so the check below would fail.
        return RequestError::Kind::Server;
      });
      auto kind = call.join_for(60s);
      ASSERT_TRUE(kind.has_value()) << "the request outlived its limit";
      EXPECT_EQ(*kind, RequestError::Kind::Timeout);
      // The abandoned call and the notice "notifications/cancelled" both end.
      EXPECT_TRUE(server.all_closed_after(2));
      // The peer is closed only after the check, so the connections seen to end were ended by the
      // time limits and not by this call.
      peer->close();
    }
    {
      StallingServer server(head);
      auto peer =
          Peer::create(std::make_unique<HttpTransport>(HttpTransportConfig{.url = server.url()}, http::Client()),
                       std::make_shared<BareHandler>());
      peer->start();
      runtime::CancellationToken stop;
      // The token is captured by value; the test relies on copies sharing one state, so that
      // cancelling `stop` outside reaches the running request.
      auto call = runtime::spawn_blocking([peer, stop] {
        try {
          peer->request("tools/call", json{{"name", "t"}}, {}, stop);
        } catch (const RequestError& e) {
          return e.kind();
        }
        return RequestError::Kind::Server;
      });
      // Waits until the request has reached the server. A stop given earlier could end it before
      // any connection exists, and closing a POST in flight would go untested.
      ASSERT_TRUE(server.accepted_at_least(1));
      stop.cancel();
      auto kind = call.join_for(60s);
      ASSERT_TRUE(kind.has_value()) << "the stopped request went on";
      EXPECT_EQ(*kind, RequestError::Kind::Cancelled);
      EXPECT_TRUE(server.all_closed_after(1));
      peer->close();
    }
  }
}

// The server's own event stream (the GET opened after start-up) gives up on a head that never ends,
// whether it trickles in or floods, and closes its connection while the transport stays open; after
// its attempts it stops asking.
TEST(McpHttp, TheServersStreamGivesUpOnAHeadThatNeverEnds) {
  struct Case {
    const char* name;
    std::string head;
    std::chrono::milliseconds head_limit;
  };
  std::string flood = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
  // Adds lines of about 1000 bytes until the head is past 4 MB. The current length goes into each
  // name, so the header names all differ.
  while (flood.size() < (size_t{4} << 20))
    flood += "X-Pad-" + std::to_string(flood.size()) + ": " + std::string(1000, 'p') + "\r\n";
  // The trickling head is ended by its 200 ms limit. The flood keeps the full 30 s: two attempts
  // ended by time alone would use up the 60 s that all_closed_after waits, so it has to be refused
  // for its size.
  for (const Case& c : {Case{"endless head", "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nX-Pad: ", 200ms},
                        Case{"flooding head", flood, std::chrono::milliseconds(kStreamHeadLimit)}}) {
    SCOPED_TRACE(c.name);
    StallingServer server(c.head);
    // The transport is used without a peer, so the test alone decides when start and started are
    // called and no POST adds to the count of connections.
    HttpTransport transport(HttpTransportConfig{.url = server.url(),
                                                .max_resume_attempts = 2,
                                                .default_retry = 10ms,
                                                .stream_head_limit = c.head_limit},
                            http::Client());
    std::atomic<bool> closed{false};
    transport.start(TransportEvents{.on_closed = [&](std::string) { closed = true; }});
    // `false` says that the server is not stateless; after this the transport opens its GET
    // stream.
    transport.started(false);
    EXPECT_TRUE(server.all_closed_after(2));
    // Losing the server's own stream is not the end of the connection: requests can still be made,
    // so on_closed must not have been called.
    EXPECT_FALSE(closed.load());
    // Closed explicitly while `closed` still exists: the callback refers to it, and it is
    // destroyed before the transport, which was declared earlier.
    transport.close();
  }
}

// Over HTTP too, an answer over the limit (a JSON body or one event of a stream) is refused as that
// request's failure and the connection answers the next call.
TEST(McpHttp, AnAnswerOverTheLimitIsRefusedAndTheConnectionStays) {
  std::atomic<int> calls{0};
  http::LoopbackServer server;  // after what its handler counts, so it stops first
  server.server().Post("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    const json message = json::parse(req.body);
    if (!message.contains("id")) {
      res.status = 202;
      return;
    }
    // Counts requests, not notifications, since those returned above. The first answer is a 2 MB
    // JSON body, the second 2 MB in one event, and the third is small; the loop below goes through
    // the first two in that order.
    const int n = ++calls;
    const std::string text = n <= 2 ? std::string(size_t{2} << 20, 'x') : "small";
    const std::string body =
        json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", {{"content", {{{"type", "text"}, {"text", text}}}}}}}
            .dump();
    if (n == 2)
      res.set_content("event: message\ndata: " + body + "\n\n", "text/event-stream");
    else
      res.set_content(body, "application/json");
  });
  server.start();
  auto peer = Peer::create(std::make_unique<HttpTransport>(HttpTransportConfig{.url = server.url("/mcp"),
                                                                               .max_message_bytes = size_t{1} << 20},
                                                           http::Client()),
                           std::make_shared<BareHandler>());
  peer->start();
  for (const char* answer : {"a JSON body", "an event stream"}) {
    SCOPED_TRACE(answer);
    try {
      peer->request("tools/call", json{{"name", "t"}}, {.idle = 60s});
      FAIL() << "no failure";
    } catch (const RequestError& e) {
      EXPECT_NE(std::string(e.what()).find("larger than the 1 MB limit"), std::string::npos) << e.what();
    }
  }
  // The third call gets the small answer over the same transport, which shows that neither refusal
  // ended the connection.
  json result = peer->request("tools/call", json{{"name", "t"}}, {.idle = 60s});
  EXPECT_EQ(result["content"][0]["text"], "small");
  peer->close();
}

// A redirect to another origin goes without the credential and the configured headers, and only
// to addresses the redirect policy allows.
// As many redirects as the HTTP client follows, and not one more.
TEST(McpHttp, TenRedirectsAreFollowedAndTheEleventhIsRefused) {
  http::LoopbackServer server;
  server.server().Post(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    // The number in the path is how many redirects are still to come: /hop/2 leads to /hop/1 and
    // then to /hop/0, which answers. The starting number is thus the length of the chain.
    const int left = std::stoi(req.matches[1]);
    if (left > 0) {
      // 307 requires the method and the body to be kept, so the JSON message still arrives at the
      // last hop and can be parsed there.
      res.status = 307;
      res.set_header("Location", "/hop/" + std::to_string(left - 1));
      return;
    }
    const json message = json::parse(req.body);
    if (!message.contains("id")) {
      res.status = 202;
      return;
    }
    res.set_content(json{{"jsonrpc", "2.0"},
                         {"id", message["id"]},
                         {"result", {{"protocolVersion", kProtocol2025}, {"capabilities", json::object()}}}}
                        .dump(),
                    "application/json");
  });
  server.server().Get(R"(/hop/(\d+))", [](const httplib::Request&, httplib::Response& res) { res.status = 405; });
  server.start();
  // The two sides of the limit: a chain of 10 must complete the handshake and one of 11 must fail,
  // so a limit that is off by one in either direction is noticed.
  for (const int hops : {10, 11}) {
    SCOPED_TRACE(hops);
    auto peer =
        Peer::create(std::make_unique<HttpTransport>(
                         HttpTransportConfig{.url = server.url("/hop/" + std::to_string(hops))}, http::Client()),
                     std::make_shared<BareHandler>());
    peer->start();
    if (hops == 10) {
      EXPECT_NO_THROW(peer->initialize({}, 20s));
    } else {
      EXPECT_THROW(peer->initialize({}, 20s), RequestError);
    }
    peer->close();
  }
}

TEST(McpHttp, ARedirectToAnotherOriginDropsSecretsAndObeysThePolicy) {
  // The five forms of a Location: a full URL, a path on the same host, another host under the
  // base's scheme, a name that replaces the last path segment, and a scheme the transport does not
  // speak, which leads nowhere.
  EXPECT_EQ(redirect_target("http://a.test/x/mcp", "http://b.test/y"), "http://b.test/y");
  EXPECT_EQ(redirect_target("http://a.test/x/mcp", "/y"), "http://a.test/y");
  EXPECT_EQ(redirect_target("https://a.test/x/mcp", "//b.test/y"), "https://b.test/y");
  EXPECT_EQ(redirect_target("http://a.test/x/mcp", "next"), "http://a.test/x/next");
  EXPECT_EQ(redirect_target("http://a.test/x/mcp", "file:///etc/passwd"), std::nullopt);

  // Changed by the servers' threads and read by the test, hence atomic, and declared before the
  // servers so that they outlive the handlers.
  std::atomic<int> reached{0};
  std::atomic<bool> saw_secret{false};
  // Both servers run on the loopback host but on different ports, and the port is part of an
  // origin, so going from one to the other counts as leaving it.
  http::LoopbackServer target;
  target.server().Post("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    ++reached;
    // Once set it stays set, so a single request that carried either header is enough to fail the
    // test, whatever the later ones looked like.
    saw_secret = saw_secret || req.has_header("X-Api-Key") || req.has_header("Authorization");
    const json message = json::parse(req.body);
    if (!message.contains("id")) {
      res.status = 202;
      return;
    }
    res.set_content(json{{"jsonrpc", "2.0"},
                         {"id", message["id"]},
                         {"result", {{"protocolVersion", kProtocol2025}, {"capabilities", json::object()}}}}
                        .dump(),
                    "application/json");
  });
  target.server().Get("/mcp", [](const httplib::Request&, httplib::Response& res) { res.status = 405; });
  target.start();
  std::atomic<bool> origin_saw_secret{false};
  http::LoopbackServer origin;
  origin.server().Post("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    origin_saw_secret =
        req.get_header_value("X-Api-Key") == "k" && req.get_header_value("Authorization") == "Bearer tok";
    res.status = 307;
    res.set_header("Location", target.url("/mcp"));
  });
  origin.start();
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused by the policy" : "followed");
    reached = 0;
    // The token is accepted over plain http here because the host is loopback.
    HttpTransportConfig config{.url = origin.url("/mcp"), .bearer_token = "tok"};
    config.headers = {{"X-Api-Key", "k"}};
    // The policy refuses any address. It is asked about connections that a redirect to another
    // origin opens, so the first request to the configured endpoint still goes out.
    if (refused) config.allow_redirect_address = [](const sockaddr&) { return false; };
    auto peer = Peer::create(std::make_unique<HttpTransport>(config, http::Client()), std::make_shared<BareHandler>());
    peer->start();
    if (refused) {
      EXPECT_THROW(peer->initialize({}, 20s), RequestError);
      // It is not enough that initialize fails: the target must not have received the request at
      // all.
      EXPECT_EQ(reached.load(), 0);
    } else {
      EXPECT_NO_THROW(peer->initialize({}, 20s));
      EXPECT_GT(reached.load(), 0);
      EXPECT_FALSE(saw_secret.load());
    }
    // Shows that both secrets were really sent to the configured origin. Without this, their
    // absence at the target could simply mean that they were never sent.
    EXPECT_TRUE(origin_saw_secret.load());
    peer->close();
  }
}

TEST(McpHttp, CredentialsTravelOnlyOverHttpsOrLoopback) {
  // The rule is applied in the constructor, so these checks need no server: nothing is sent to any
  // of the hosts.
  EXPECT_THROW(HttpTransport(HttpTransportConfig{.url = "http://example.com/mcp", .bearer_token = "t"}, http::Client()),
               Error);
  EXPECT_NO_THROW(
      HttpTransport(HttpTransportConfig{.url = "http://127.0.0.1:9/mcp", .bearer_token = "t"}, http::Client()));
  EXPECT_NO_THROW(
      HttpTransport(HttpTransportConfig{.url = "https://example.com/mcp", .bearer_token = "t"}, http::Client()));
  // Plain http to another host is refused because of the token, not for itself; without one the
  // transport can be made.
  EXPECT_NO_THROW(HttpTransport(HttpTransportConfig{.url = "http://example.com/mcp"}, http::Client()));
}

TEST(McpText, DurationsUrlsAndEscapes) {
  EXPECT_EQ(iso_duration(30s), "PT30S");
  // Seconds are not turned into minutes: 600 s stays "PT600S", and parts of a second are written
  // as a decimal fraction.
  EXPECT_EQ(iso_duration(600s), "PT600S");
  EXPECT_EQ(iso_duration(250ms), "PT0.25S");
  EXPECT_EQ(redact_url("https://user:pw@host.example:8443/mcp?key=secret#x"), "https://host.example:8443/mcp");
  // The escape byte and the line break are written out as visible text, so a server cannot colour
  // the terminal or start a log line of its own; the printable "[31m" is left as it is.
  EXPECT_EQ(escape_for_log("a\x1b[31mb\nc"), "a\\x1b[31mb\\nc");
  // The limit counts the characters that are kept, and the dots come on top: 10 characters with a
  // limit of 4 give 4 and "...".
  EXPECT_EQ(escape_for_log(std::string(10, 'x'), 4), "xxxx...");
  EXPECT_EQ(status_text(400), "400 Bad Request");
  EXPECT_TRUE(is_loopback_host("[::1]"));
  // The whole name has to match. This one merely begins like a loopback address and belongs to
  // another host, to which a token must not go over plain http.
  EXPECT_FALSE(is_loopback_host("127.0.0.1.example.com"));
}

}  // namespace
}  // namespace lumadrift::mcp
