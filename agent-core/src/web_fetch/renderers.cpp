#include "agent-core/src/web_fetch/renderers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/process_api/process_group.h"
#include "agent-core/src/web_fetch/page_fetch.h"
#include "agent-core/src/web_fetch/process_tree_memory.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/runtime/spawn.h"

extern char** environ;

namespace lumadrift::agent::web {
namespace {

using Clock = std::chrono::steady_clock;

// What the headless browser may hold: its whole process tree, measured from outside so that no page
// can escape it; each of its processes' private data (RLIMIT_DATA), a quick stop inside the process
// that allocates; and a page's script heap, below both, so that a script's own objects end in the
// engine's out-of-memory rather than at a random allocation. Its address space cannot be limited:
// the browser reserves tens of gigabytes of it and does not start even under 16 GB.
constexpr uint64_t kBrowserMemoryLimit = 512ull * 1024 * 1024;
constexpr std::string_view kScriptHeapFlag = "--js-flags=--max-old-space-size=384";
constexpr uint64_t kScriptHeapBytes = 384ull * 1024 * 1024;
constexpr std::string_view kRendererCrashed = "the page's renderer crashed";

bool is_executable(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && is_executable(std::filesystem::path(dir) / name)) return std::filesystem::path(dir) / name;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// A child in a process group of its own; ended with its whole group when dropped.
class Child {
 public:
  // `extra_env` ("NAME=value") is added to the inherited environment, less the names in `dropped_env`.
  Child(const std::vector<std::string>& argv, const std::vector<std::pair<int, int>>& dups,
        const std::vector<std::string>& extra_env, const std::vector<std::string_view>& dropped_env = {}) {
    runtime::SpawnRequest request{.program = argv[0], .argv = argv};
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    request.fds = {runtime::ChildFd::copy(devnull, 0), runtime::ChildFd::copy(devnull, 2)};
    bool stdout_set = false;
    for (auto [from, to] : dups) {
      request.fds.push_back(runtime::ChildFd::copy(from, to));
      stdout_set = stdout_set || to == 1;
    }
    if (!stdout_set) request.fds.push_back(runtime::ChildFd::copy(devnull, 1));
    posix_spawnattr_t attr;
    init_group_leader_spawn(attr);
    request.attributes = &attr;
    // A variable the caller sets replaces the inherited one of that name.
    std::vector<std::string> env_store = extra_env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const std::string_view name = entry.substr(0, entry.find('='));
      if (std::find(dropped_env.begin(), dropped_env.end(), name) != dropped_env.end()) continue;
      if (std::any_of(extra_env.begin(), extra_env.end(),
                      [&](const std::string& set) { return set.starts_with(std::string(name) + "="); }))
        continue;
      env_store.emplace_back(entry);
    }
    request.env = std::move(env_store);
    pid_t pid = -1;
    const int rc = runtime::spawn_child(request, pid);
    posix_spawnattr_destroy(&attr);
    if (devnull >= 0) ::close(devnull);
    if (rc != 0) throw Error::format("could not start {}: {}", argv[0], std::strerror(rc));
    group_ = std::make_unique<ProcessGroup>(pid);
  }
  pid_t pid() const { return group_->leader(); }
  void kill() { group_->signal(SIGKILL); }
  ~Child() {
    group_->signal(SIGKILL);
    group_->wait_for(std::chrono::seconds(5));
  }

  // The raw wait status once the child has exited; throws when the deadline passes or the token
  // fires first.
  int wait_exit(Clock::time_point deadline, const runtime::CancellationToken& token, std::string_view what) {
    while (!group_->try_reap()) {
      if (token.is_cancelled()) throw Error("the fetch was cancelled");
      if (Clock::now() >= deadline) throw Error::format("{} timed out", what);
      token.wait_for(std::chrono::milliseconds(10));
    }
    return group_->status().value_or(0);
  }

 private:
  std::unique_ptr<ProcessGroup> group_;
};

// Waits until `fd` is readable, the deadline passes or the token fires; throws on the latter two.
void wait_readable(int fd, Clock::time_point deadline, const runtime::CancellationToken& token, std::string_view what) {
  while (true) {
    if (token.is_cancelled()) throw Error("the fetch was cancelled");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw Error::format("{} timed out", what);
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (rc > 0) return;
    if (rc < 0 && errno != EINTR) throw Error::format("{}: {}", what, std::strerror(errno));
  }
}

// One end of the DevTools pipe.
class DevtoolsPipe {
 public:
  DevtoolsPipe(int to_browser, int from_browser, size_t max_bytes, Clock::time_point deadline,
               const runtime::CancellationToken& token, std::function<bool(const std::string&)> may_load,
               std::optional<ProxyEndpoint> proxy)
      : out_(to_browser),
        in_(from_browser),
        max_bytes_(max_bytes),
        deadline_(deadline),
        token_(token),
        may_load_(std::move(may_load)),
        proxy_(std::move(proxy)) {}

  nlohmann::json call(std::string method, nlohmann::json params, const std::optional<std::string>& session = {}) {
    const int id = send(std::move(method), std::move(params), session);
    while (true) {
      nlohmann::json reply = next();
      if (integer_member<int>(reply, "id", -1) != id) continue;
      if (reply.contains("error")) throw Error::format("browser error: {}", reply["error"].dump());
      return reply.value("result", nlohmann::json::object());
    }
  }

  // Waits for an event by name (and session).
  void wait_event(std::string_view method, const std::string& session) {
    while (true) {
      nlohmann::json msg = next();
      if (msg.value("method", "") == method && msg.value("sessionId", "") == session) return;
    }
  }

 private:
  // Sends without waiting for the answer; returns the message's id.
  int send(std::string method, nlohmann::json params, const std::optional<std::string>& session) {
    const int id = ++next_id_;
    nlohmann::json msg{{"id", id}, {"method", std::move(method)}, {"params", std::move(params)}};
    if (session) msg["sessionId"] = *session;
    std::string text = msg.dump();
    text.push_back('\0');
    size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::write(out_, text.data() + sent, text.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw Error("the browser closed its control pipe");
      sent += static_cast<size_t>(n);
    }
    return id;
  }

  // A paused request goes on only when its address may be loaded; the answer is not awaited (its
  // id matches no call).
  void decide_paused(const nlohmann::json& msg) {
    const auto& params = msg.value("params", nlohmann::json::object());
    const std::string request_id = params.value("requestId", "");
    const std::string url = params.value("request", nlohmann::json::object()).value("url", "");
    const std::optional<std::string> session =
        msg.contains("sessionId") ? std::optional<std::string>(msg.value("sessionId", "")) : std::nullopt;
    if (!may_load_ || may_load_(url))
      send("Fetch.continueRequest", {{"requestId", request_id}}, session);
    else
      send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "BlockedByClient"}}, session);
  }

  // The proxy's challenge is answered with its credential; a server's is declined (a fetch has no
  // one to ask).
  void answer_auth(const nlohmann::json& msg) {
    const auto& params = msg.value("params", nlohmann::json::object());
    const std::optional<std::string> session =
        msg.contains("sessionId") ? std::optional<std::string>(msg.value("sessionId", "")) : std::nullopt;
    const bool for_proxy = params.value("authChallenge", nlohmann::json::object()).value("source", "") == "Proxy";
    nlohmann::json response = {{"response", "CancelAuth"}};
    if (for_proxy && proxy_)
      response = {{"response", "ProvideCredentials"}, {"username", proxy_->username}, {"password", proxy_->password}};
    send("Fetch.continueWithAuth", {{"requestId", params.value("requestId", "")}, {"authChallengeResponse", response}},
         session);
  }

  nlohmann::json next() {
    while (true) {
      const size_t end = buffer_.find('\0');
      if (end != std::string::npos) {
        std::string one = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        nlohmann::json msg = parse_json(one);
        if (msg.value("method", "") == "Fetch.requestPaused") {
          decide_paused(msg);
          continue;
        }
        if (msg.value("method", "") == "Fetch.authRequired") {
          answer_auth(msg);
          continue;
        }
        // The page's process is gone: no answer or event of its session will come.
        if (msg.value("method", "") == "Inspector.targetCrashed") throw Error(std::string(kRendererCrashed));
        return msg;
      }
      if (buffer_.size() > max_bytes_) throw Error("page too large");
      wait_readable(in_, deadline_, token_, "the headless browser");
      char chunk[65536];
      const ssize_t n = ::read(in_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw Error("the headless browser ended before the page was read");
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  int out_, in_;
  size_t max_bytes_;
  Clock::time_point deadline_;
  const runtime::CancellationToken& token_;
  std::function<bool(const std::string&)> may_load_;
  std::optional<ProxyEndpoint> proxy_;
  std::string buffer_;
  int next_id_ = 0;
};

// The DevTools conversation of one render: a page target, the request checks, the navigation and the
// document's HTML.
std::string render_on_pipe(int to_browser, int from_browser, const std::string& url, Clock::time_point deadline,
                           size_t max_bytes, const runtime::CancellationToken& token,
                           const std::function<bool(const std::string& url)>& may_load,
                           const std::optional<ProxyEndpoint>& proxy) {
  DevtoolsPipe pipe(to_browser, from_browser, max_bytes, deadline, token, may_load, proxy);
  const std::string target = pipe.call("Target.createTarget", {{"url", "about:blank"}}).value("targetId", "");
  const std::string session =
      pipe.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}).value("sessionId", "");
  pipe.call("Inspector.enable", nlohmann::json::object(), session);
  pipe.call("Page.enable", nlohmann::json::object(), session);
  // Every request of the page (and of its workers, which share the session's network) is paused
  // for the address check: navigations, redirects and sub-resources alike. The proxy's credential
  // challenges come through the same domain.
  if (may_load || proxy) {
    pipe.call("Fetch.enable",
              {{"patterns", nlohmann::json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})},
               {"handleAuthRequests", proxy.has_value()}},
              session);
  }
  const nlohmann::json nav = pipe.call("Page.navigate", {{"url", url}}, session);
  if (nav.contains("errorText") && !nav["errorText"].get<std::string>().empty())
    throw Error::format("the page could not be loaded: {}", nav["errorText"].get<std::string>());
  pipe.wait_event("Page.loadEventFired", session);
  // Scripts that fill the page after its load event get a moment.
  const auto settle = std::min(std::chrono::milliseconds(500),
                               std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  if (settle.count() > 0) token.wait_for(settle);
  // An error status is the fetch's outcome, as for a plain request, not the error page's text.
  const nlohmann::json status =
      pipe.call("Runtime.evaluate",
                {{"expression", "(performance.getEntriesByType('navigation')[0] || {}).responseStatus || 0"},
                 {"returnByValue", true}},
                session);
  const int code = status.value("result", nlohmann::json::object()).value("value", 0);
  if (code >= 400) throw Error::format("HTTP {} for {}", code, url);
  const nlohmann::json result =
      pipe.call("Runtime.evaluate", {{"expression", "document.documentElement.outerHTML"}, {"returnByValue", true}},
                session);
  std::string html = result.value("result", nlohmann::json::object()).value("value", "");
  try {
    pipe.call("Browser.close", nlohmann::json::object());
  } catch (const Error&) {
    // The group is ended below either way.
  }
  if (html.size() > max_bytes) throw Error("page too large");
  return html;
}

}  // namespace

std::optional<std::filesystem::path> find_chrome() {
  if (const char* chrome = std::getenv("CHROME"); chrome != nullptr && *chrome != '\0') {
    std::error_code ec;
    if (std::filesystem::exists(chrome, ec)) return std::filesystem::path(chrome);
  }
  for (std::string_view name : kChromeNames) {
    if (auto found = on_path(name)) return found;
  }
  return std::nullopt;
}

bool is_chrome_available() { return find_chrome().has_value(); }

std::optional<std::filesystem::path> resolve_binary() {
  if (const char* path = std::getenv("LUMADRIFT_OBSCURA_PATH"); path != nullptr && *path != '\0') {
    if (is_executable(path)) return std::filesystem::path(path);
  }
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && is_executable(self.parent_path() / "obscura")) return self.parent_path() / "obscura";
  return on_path("obscura");
}

bool is_obscura_available() { return resolve_binary().has_value(); }

std::string chrome_render(const std::filesystem::path& browser, const std::string& url,
                          std::chrono::milliseconds timeout, size_t max_bytes, const runtime::CancellationToken& token,
                          const std::function<bool(const std::string& url)>& may_load,
                          const std::optional<ProxyEndpoint>& proxy) {
  const auto deadline = Clock::now() + timeout;
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) throw Error::format("pipe: {}", std::strerror(errno));
  Fd to_r(to_child[0]), to_w(to_child[1]);
  if (::pipe2(from_child, O_CLOEXEC) != 0) throw Error::format("pipe: {}", std::strerror(errno));
  Fd from_r(from_child[0]), from_w(from_child[1]);

  char profile_template[] = "/tmp/lumadrift-headless-XXXXXX";
  if (::mkdtemp(profile_template) == nullptr) throw Error::format("mkdtemp: {}", std::strerror(errno));
  const std::filesystem::path profile(profile_template);
  struct RemoveProfile {
    std::filesystem::path dir;
    ~RemoveProfile() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remove_profile{profile};

  std::vector<std::string> argv = {browser.string(),
                                   "--headless=new",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + profile.string(),
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-gpu",
                                   "--disable-extensions",
                                   "--disable-background-networking",
                                   "--disable-sync",
                                   "--mute-audio",
                                   std::string(kScriptHeapFlag),
                                   "about:blank"};
  // The browser's sandbox cannot start as root; as any other user it stays on.
  if (::geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
  if (proxy) {
    // "<-loopback>" takes loopback off the browser's own bypass list: those requests go through the
    // proxy too. UDP that no proxy carries (WebRTC) is not sent at all.
    argv.insert(argv.end() - 1, {"--proxy-server=" + proxy->url(), "--proxy-bypass-list=<-loopback>",
                                 "--force-webrtc-ip-handling-policy=disable_non_proxied_udp", "--disable-quic"});
  }
  Child child(argv, {{to_r.fd, 3}, {from_w.fd, 4}}, {});
  to_r.reset();
  from_w.reset();

  // Set at once, before the browser (or the launcher script before it) starts its other processes,
  // which inherit it.
  const rlimit data{kBrowserMemoryLimit, kBrowserMemoryLimit};
  (void)::prlimit(child.pid(), RLIMIT_DATA, &data, nullptr);
  TreeMemoryWatch watch(child.pid(), kBrowserMemoryLimit, [&child] { child.kill(); });
  try {
    return render_on_pipe(to_w.fd, from_r.fd, url, deadline, max_bytes, token, may_load, proxy);
  } catch (const Error& e) {
    // Ended by the meter, or a page whose renderer died of the limits inside it.
    if (watch.exceeded() || (e.message() == kRendererCrashed && watch.peak() >= kScriptHeapBytes)) {
      throw Error::format("{} ({} MB)", kRenderMemoryFailure, kBrowserMemoryLimit >> 20);
    }
    throw;
  }
}

std::string obscura_render(const std::filesystem::path& program, const std::string& url, bool allow_private,
                           std::chrono::milliseconds timeout, size_t max_bytes,
                           const runtime::CancellationToken& token) {
  const auto deadline = Clock::now() + timeout;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw Error::format("pipe: {}", std::strerror(errno));
  Fd out_r(out[0]), out_w(out[1]);
  // The fetcher may reach local and private hosts only when this fetch may; an inherited allowance
  // never passes through.
  constexpr std::string_view kAllowPrivate = "OBSCURA_ALLOW_PRIVATE_NETWORK";
  std::vector<std::string> env;
  if (allow_private) env.push_back(std::string(kAllowPrivate) + "=1");
  Child child({program.string(), url}, {{out_w.fd, 1}}, env, {kAllowPrivate});
  out_w.reset();
  std::string html;
  char chunk[65536];
  while (true) {
    wait_readable(out_r.fd, deadline, token, "the external fetcher");
    const ssize_t n = ::read(out_r.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error::format("the external fetcher: {}", std::strerror(errno));
    if (n == 0) break;
    if (html.size() + static_cast<size_t>(n) > max_bytes) throw Error("page too large");
    html.append(chunk, static_cast<size_t>(n));
  }
  // Output cut short by a failure is no page.
  const int status = child.wait_exit(deadline, token, "the external fetcher");
  if (WIFSIGNALED(status)) throw Error::format("the external fetcher was ended by signal {}", WTERMSIG(status));
  if (WEXITSTATUS(status) != 0)
    throw Error::format("the external fetcher failed with exit status {}", WEXITSTATUS(status));
  if (html.empty()) throw Error("the external fetcher printed nothing");
  return html;
}

}  // namespace lumadrift::agent::web
