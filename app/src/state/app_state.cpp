/*
 * Keeps at most one registered turn per conversation, in a map from conversation id to a serial
 * and a cancellation token behind one lock. `try_start` inserts the entry and hands back a lease;
 * ending the lease, by `release`, its destructor or a move assignment over it, erases the entry if
 * the serial still matches. Both cancelling methods copy the token under the lock and fire it
 * after the lock is gone.
 */
#include "app/src/state/app_state.h"

namespace lumadrift::app {

// Left to itself, C++ would destroy the members in the reverse of their declaration order, so they
// are reset by hand. A reset drops this handle alone; an object that a running task also holds
// lives on.
AppState::~AppState() {
  db.reset();
  active_generations.reset();
  mcp_manager.reset();
  pending_oauth.reset();
  bash_manager.reset();
  capabilities.reset();
  sync_engine.reset();
  approvals.reset();
  session_grants.reset();
}

GenerationRegistry::Lease::Lease(std::shared_ptr<GenerationRegistry> registry, std::string conversation_id,
                                 uint64_t serial, runtime::CancellationToken token)
    : registry_(std::move(registry)),
      conversation_id_(std::move(conversation_id)),
      serial_(serial),
      token_(std::move(token)) {}

// Moving the pointer leaves `other` with a null registry, so its destructor removes nothing and
// the entry keeps a single owner.
GenerationRegistry::Lease::Lease(Lease&& other) noexcept
    : registry_(std::move(other.registry_)),
      conversation_id_(std::move(other.conversation_id_)),
      serial_(other.serial_),
      // NOLINTNEXTLINE(performance-move-constructor-init): copied, as a moved-from token has no state.
      token_(other.token_) {}

GenerationRegistry::Lease& GenerationRegistry::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The entry held so far must go before its id and serial are overwritten, or it would stay
    // registered and block its conversation.
    release();
    registry_ = std::move(other.registry_);
    conversation_id_ = std::move(other.conversation_id_);
    serial_ = other.serial_;
    token_ = other.token_;
  }
  return *this;
}

GenerationRegistry::Lease::~Lease() { release(); }

void GenerationRegistry::Lease::release() {
  // The move leaves `registry_` null, so a second call does nothing, and the local handle keeps
  // the registry alive during the removal.
  if (auto registry = std::move(registry_)) registry->remove_if_own(conversation_id_, serial_);
}

GenerationRegistry::Lease GenerationRegistry::try_start(const std::shared_ptr<GenerationRegistry>& registry,
                                                        const std::string& conversation_id) {
  auto entries = registry->entries_.write();
  if (entries->contains(conversation_id)) throw Error(std::string(kGenerationRunning));
  // Tells two turns of one conversation apart: if turn 1 is taken out and turn 2 registers, the
  // late clean-up of turn 1 finds serial 2 and leaves it.
  const uint64_t serial = registry->next_serial_.fetch_add(1);
  runtime::CancellationToken token;
  entries->emplace(conversation_id, Entry{serial, token});
  return Lease(registry, conversation_id, serial, token);
}

bool GenerationRegistry::is_running(const std::string& conversation_id) const {
  return entries_.read()->contains(conversation_id);
}

bool GenerationRegistry::cancel(const std::string& conversation_id) const {
  std::optional<runtime::CancellationToken> token;
  {
    auto entries = entries_.read();
    auto it = entries->find(conversation_id);
    if (it == entries->end()) return false;
    token = it->second.token;
  }
  // Cancelling runs the token's callbacks; never under the registry's lock.
  token->cancel();
  return true;
}

bool GenerationRegistry::take_and_cancel(const std::string& conversation_id) {
  std::optional<runtime::CancellationToken> token;
  {
    auto entries = entries_.write();
    auto it = entries->find(conversation_id);
    if (it == entries->end()) return false;
    token = it->second.token;
    // Once the entry is gone a new turn may register, even while the cancelled one is still
    // winding down.
    entries->erase(it);
  }
  token->cancel();
  return true;
}

size_t GenerationRegistry::size() const { return entries_.read()->size(); }

void GenerationRegistry::remove_if_own(const std::string& conversation_id, uint64_t serial) {
  auto entries = entries_.write();
  auto it = entries->find(conversation_id);
  if (it != entries->end() && it->second.serial == serial) entries->erase(it);
}

void ensure_no_generation(const AppState& state, const std::string& conversation_id) {
  // The answer holds for this moment; the check that decides a start is the one inside
  // `try_start`.
  if (state.active_generations->is_running(conversation_id)) throw Error(std::string(kGenerationRunning));
}

}  // namespace lumadrift::app
