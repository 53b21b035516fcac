#include "app/src/agent/local_server_turns.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/permission/egress.h"
#include "agent-core/src/providers/provider_catalog.h"
#include "platform/base/ascii.h"
#include "platform/http/url.h"

namespace lumadrift::app::local_server_turns {
namespace {

using Clock = std::chrono::steady_clock;

struct Registry {
  std::mutex mutex;
  std::condition_variable idle;
  std::map<std::string, int> turns;                // by server
  std::map<std::string, Clock::time_point> ended;  // when the last turn there ended, by server
  bool composing = false;                          // the message box holds text
  Clock::time_point composed{};                    // when it last held text
  std::chrono::milliseconds quiet = kQuietAfterUse;
  struct Waiting {
    std::string server;
    runtime::CancellationToken token;
  };
  std::map<uint64_t, Waiting> yielding;  // by id
  uint64_t next_id = 1;
};

Registry& registry() {
  static auto* r = new Registry;  // immortal: detached tasks may still hold leases at exit
  return *r;
}

}  // namespace

std::optional<std::string> server_of(const ModelRoute& route) {
  std::string base = route.base_url.value_or("");
  if (base.empty()) {
    const auto entry = agent::provider_catalog::resolve(route.provider_type);
    if (!entry || !entry->default_base_url) return std::nullopt;
    base = std::string(*entry->default_base_url);
  }
  const auto url = http::parse_url(base);
  if (!url || !url->host || !agent::permission::is_private_host(*url->host)) return std::nullopt;
  return fmt::format("{}://{}:{}", url->scheme, ascii_lower(*url->host), url->effective_port);
}

Lease::Lease(std::optional<std::string> server) : server_(std::move(server)) {
  if (!server_) return;
  auto& r = registry();
  std::vector<runtime::CancellationToken> called_off;
  {
    std::lock_guard lock(r.mutex);
    ++r.turns[*server_];
    for (auto& [id, waiting] : r.yielding)
      if (waiting.server == *server_) called_off.push_back(waiting.token);
  }
  // A background request already under way there is called off (outside the lock: cancelling runs
  // the request's own callbacks); it runs again after the turn.
  for (const auto& token : called_off) token.cancel();
}

Lease::Lease(Lease&& other) noexcept : server_(std::move(other.server_)) { other.server_.reset(); }

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Lease gone(std::move(*this));
    server_ = std::move(other.server_);
    other.server_.reset();
  }
  return *this;
}

Lease::~Lease() {
  if (!server_) return;
  auto& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (--r.turns[*server_] <= 0) {
      r.turns.erase(*server_);
      r.ended[*server_] = Clock::now();
    }
  }
  r.idle.notify_all();
}

void note_composer_text(bool has_text) {
  auto& r = registry();
  std::vector<runtime::CancellationToken> called_off;
  {
    std::lock_guard lock(r.mutex);
    if (has_text && !r.composing)
      for (auto& [id, waiting] : r.yielding) called_off.push_back(waiting.token);
    r.composed = Clock::now();
    r.composing = has_text;
  }
  // A message is on its way: the server is left to it (outside the lock, as for a turn).
  for (const auto& token : called_off) token.cancel();
  r.idle.notify_all();
}

void set_quiet_time_for_testing(std::chrono::milliseconds quiet) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.quiet = quiet;
  r.composing = false;
  r.composed = {};
  r.ended.clear();
}

Lease begin_turn(const ModelRoute& route) { return Lease(server_of(route)); }

bool wait_until_idle(const ModelRoute& route, const runtime::CancellationToken& cancel) {
  const auto server = server_of(route);
  if (!server) return !cancel.is_cancelled();
  auto& r = registry();
  // The callback touches only the immortal registry, so it is safe whenever it runs.
  const auto wake = cancel.on_cancel([] {
    auto& reg = registry();
    { std::lock_guard lock(reg.mutex); }
    reg.idle.notify_all();
  });
  std::unique_lock lock(r.mutex);
  while (!cancel.is_cancelled()) {
    if (r.turns.contains(*server) || r.composing) {
      r.idle.wait(lock);
      continue;
    }
    Clock::time_point until = r.composed == Clock::time_point{} ? Clock::time_point{} : r.composed + r.quiet;
    if (auto it = r.ended.find(*server); it != r.ended.end()) until = std::max(until, it->second + r.quiet);
    if (Clock::now() >= until) break;
    r.idle.wait_until(lock, until);
  }
  return !cancel.is_cancelled();
}

Yield::Yield(const ModelRoute& route, const runtime::CancellationToken& parent)
    : server_(server_of(route)), parent_(parent), token_(parent.child()) {
  if (!server_) return;
  auto& r = registry();
  bool busy = false;
  {
    std::lock_guard lock(r.mutex);
    id_ = r.next_id++;
    r.yielding.emplace(id_, Registry::Waiting{*server_, token_});
    busy = r.turns.contains(*server_) || r.composing;
  }
  if (busy) token_.cancel();
}

Yield::~Yield() {
  if (!server_) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.yielding.erase(id_);
}

bool Yield::gave_way() const { return token_.is_cancelled() && !parent_.is_cancelled(); }

}  // namespace lumadrift::app::local_server_turns
