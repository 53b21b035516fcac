#pragma once
// Channels between tasks. A one-shot channel carries one value from one sender to one receiver; an
// unbounded channel carries any number of values from any number of senders (Sender is copyable) to
// one receiver. A channel closes when its senders are all gone; sending fails once the receiver is
// gone. Every blocking receive can also be woken by a CancellationToken.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/cancellation.h"
#include "platform/runtime/wait.h"

namespace lumadrift::runtime {

enum class RecvStatus { Value, Closed, Cancelled, TimedOut };

template <class T>
struct RecvResult {
  using Status = RecvStatus;
  Status status = Status::Closed;
  std::optional<T> value;  // set exactly when status is Value

  bool has_value() const { return status == Status::Value; }
};

namespace detail {

template <class T>
struct OneshotState {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
};

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool receiver_waiting = false;  // lets send() skip the notify while the receiver is busy
};

}  // namespace detail

// ---------------------------------------------------------------------------------------------------
// One-shot

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&& other) noexcept : state_(std::move(other.state_)) {}
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  // Dropping an unsent sender closes the channel: the receiver gets Closed.
  ~OneshotSender() { close(); }

  // Delivers `value`; false (and the value is dropped) when the receiver is gone or a value was sent.
  bool send(T value) {
    auto state = std::move(state_);
    if (!state) return false;
    {
      std::lock_guard lock(state->mutex);
      state->sender_alive = false;
      if (!state->receiver_alive) return false;
      state->value.emplace(std::move(value));
    }
    state->cv.notify_all();
    return true;
  }

 private:
  void close() {
    if (auto state = std::move(state_)) {
      {
        std::lock_guard lock(state->mutex);
        state->sender_alive = false;
      }
      state->cv.notify_all();
    }
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&& other) noexcept : state_(std::move(other.state_)) {}
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { close(); }

  // Waits for the value: Value; Closed when the sender was dropped unsent (or the value was already
  // received); Cancelled when `token` is cancelled first; TimedOut after `timeout`. Cancellation wins
  // over a value that arrives at the same moment.
  RecvResult<T> recv(const CancellationToken* token = nullptr,
                     std::optional<std::chrono::nanoseconds> timeout = std::nullopt) {
    if (!state_) return {RecvStatus::Closed, std::nullopt};
    auto registration = detail::wake_on_cancel(token, state_);
    std::unique_lock lock(state_->mutex);
    auto ready = [&] { return (token && token->is_cancelled()) || state_->value || !state_->sender_alive; };
    if (timeout) {
      if (!state_->cv.wait_until(lock, detail::deadline_after(*timeout), ready)) {
        return {RecvStatus::TimedOut, std::nullopt};
      }
    } else {
      state_->cv.wait(lock, ready);
    }
    if (token && token->is_cancelled()) return {RecvStatus::Cancelled, std::nullopt};
    if (state_->value) {
      RecvResult<T> result{RecvStatus::Value, std::move(state_->value)};
      state_->value.reset();
      return result;
    }
    return {RecvStatus::Closed, std::nullopt};
  }

 private:
  void close() {
    if (auto state = std::move(state_)) {
      std::optional<T> unreceived;
      {
        std::lock_guard lock(state->mutex);
        state->receiver_alive = false;
        unreceived.swap(state->value);  // destroyed outside the lock
      }
    }
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

// ---------------------------------------------------------------------------------------------------
// Unbounded

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) *this = Sender(other);
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Queues `value`; false (and the value is dropped) when the receiver is gone. Const, so that a
  // sender captured by copy in a lambda can send.
  bool send(T value) const {
    if (!state_) return false;
    bool wake = false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
      wake = state_->receiver_waiting;
    }
    if (wake) state_->cv.notify_one();
    return true;
  }

 private:
  void release() {
    if (auto state = std::move(state_)) {
      bool last = false;
      {
        std::lock_guard lock(state->mutex);
        last = --state->senders == 0;
      }
      if (last) state->cv.notify_all();
    }
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  // Dropping the receiver makes later sends fail and drops what was still queued.
  ~Receiver() { close(); }

  // The next value; nullopt once every sender is gone and the queue is empty, or when `token` is
  // cancelled (even with values still queued: a cancelled consumer stops at once).
  std::optional<T> recv(const CancellationToken* token = nullptr) { return wait_for_value(token, std::nullopt); }

  // The next value if one is queued, without waiting.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return pop_locked();
  }

  // Like recv(), but gives up after `timeout` (nullopt).
  std::optional<T> recv_for(std::chrono::nanoseconds timeout, const CancellationToken* token = nullptr) {
    return wait_for_value(token, detail::deadline_after(timeout));
  }

 private:
  std::optional<T> pop_locked() {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return value;
  }

  std::optional<T> wait_for_value(const CancellationToken* token,
                                  std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!state_) return std::nullopt;
    auto registration = detail::wake_on_cancel(token, state_);
    std::unique_lock lock(state_->mutex);
    auto ready = [&] { return (token && token->is_cancelled()) || !state_->queue.empty() || state_->senders == 0; };
    state_->receiver_waiting = true;
    bool woken = true;
    if (deadline) {
      woken = state_->cv.wait_until(lock, *deadline, ready);
    } else {
      state_->cv.wait(lock, ready);
    }
    state_->receiver_waiting = false;
    if (!woken || (token && token->is_cancelled())) return std::nullopt;
    return pop_locked();
  }

  void close() {
    if (auto state = std::move(state_)) {
      std::deque<T> unreceived;
      std::lock_guard lock(state->mutex);
      state->receiver_alive = false;
      unreceived.swap(state->queue);
      // `unreceived` is destroyed after the lock is released (declared before it).
    }
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace lumadrift::runtime
