/*
 * Hands out slots from a count guarded by the shared state's mutex. Both ways of acquiring
 * subtract one and wrap the state in a Permit; releasing that permit adds one back and wakes one
 * waiter.
 */
#include "platform/runtime/semaphore.h"

#include <utility>

#include "platform/runtime/wait.h"

namespace lumadrift::runtime {

Semaphore::Permit::Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
Semaphore::Permit::Permit(Permit&& other) noexcept : state_(std::move(other.state_)) {}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    // The slot held so far goes back first; overwriting the pointer alone would lose it.
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

Semaphore::Permit::~Permit() { release(); }

void Semaphore::Permit::release() {
  // Emptying the pointer makes a repeated release, or destroying a moved-from permit, do nothing.
  if (auto state = std::move(state_)) {
    {
      std::lock_guard lock(state->mutex);
      ++state->available;
    }
    state->cv.notify_one();
  }
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<State>()) { state_->available = permits; }

std::optional<Semaphore::Permit> Semaphore::acquire(const CancellationToken* token) {
  // Declared before the lock, so the mutex is free while registering and unregistering; the
  // callback locks it too.
  auto registration = detail::wake_on_cancel(token, state_);
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->available > 0 || (token && token->is_cancelled()); });
  // Cancellation wins even when a slot is free.
  if (token && token->is_cancelled()) {
    // notify_one may have picked this waiter for a freed slot; pass the wake-up on.
    if (state_->available > 0) state_->cv.notify_one();
    return std::nullopt;
  }
  --state_->available;
  return Permit(state_);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(state_->mutex);
  if (state_->available == 0) return std::nullopt;
  --state_->available;
  return Permit(state_);
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

}  // namespace lumadrift::runtime
