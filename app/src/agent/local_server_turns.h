#pragma once
// The chat turns in flight on each model server of the user's own machine or network. Such a
// server often answers one request at a time, so background work for it (the Auto-mode judge's
// capability check) waits while a turn runs there and gives way when one begins: the user's turn
// never shares the server with it. A turn is also near while the user writes a message: background
// work waits while the message box holds text and for a few seconds after it held text or after a
// turn there ended, and gives way when the user starts writing.
//
// Threads: every function may be called from any thread.

#include <chrono>
#include <optional>
#include <string>

#include "app/src/model_catalog/model_route.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::app::local_server_turns {

// "scheme://host:port" of the server the route reaches when that server is on this machine or its
// network (the provider's default address when the route names none); nothing for any other.
std::optional<std::string> server_of(const ModelRoute& route);

// Held while a turn runs; a turn on a server that is not local holds nothing.
class Lease {
 public:
  Lease() = default;
  explicit Lease(std::optional<std::string> server);
  Lease(Lease&&) noexcept;
  Lease& operator=(Lease&&) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

 private:
  std::optional<std::string> server_;
};

// Marks a turn running on the route's server, and makes every background request there give way.
Lease begin_turn(const ModelRoute& route);

// How long background work keeps off a local server after the message box held text or a turn
// there ended.
inline constexpr std::chrono::milliseconds kQuietAfterUse{4000};

// The window's message box holds text (true), or is empty (false: emptied, or just shown, when the
// user is about to write). Text calls off every background request under way on a local server.
void note_composer_text(bool has_text);

// Blocks while a turn runs on the route's server, while the message box holds text, and until the
// quiet time after either has passed; false when `cancel` fires first. A server elsewhere never
// waits.
bool wait_until_idle(const ModelRoute& route, const runtime::CancellationToken& cancel);

// Tests: the quiet time (kQuietAfterUse otherwise); also forgets the message box's state.
void set_quiet_time_for_testing(std::chrono::milliseconds quiet);

// A child of `parent` that is also cancelled when a turn begins on the route's server, for one
// background request that must give way to the turn. Held registered while `Yield` lives.
class Yield {
 public:
  Yield(const ModelRoute& route, const runtime::CancellationToken& parent);
  Yield(const Yield&) = delete;
  Yield& operator=(const Yield&) = delete;
  ~Yield();
  const runtime::CancellationToken& token() const { return token_; }
  // Whether a turn or the user's writing took the server (rather than the parent being cancelled).
  bool gave_way() const;

 private:
  std::optional<std::string> server_;
  runtime::CancellationToken parent_;
  runtime::CancellationToken token_;
  uint64_t id_ = 0;
};

}  // namespace lumadrift::app::local_server_turns
