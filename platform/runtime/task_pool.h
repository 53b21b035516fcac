#pragma once
// Tasks: what a spawned callable becomes (its shared state and the job a pool runs) and the
// JoinHandle that waits for its result. runtime.h spawns them.
//
// A task's exception is kept and rethrown by join(); a detached task's exception is dropped. The
// pools grow while every worker is busy, up to their maximum; beyond it tasks queue, so a task that
// waits for a queued task can only deadlock at that (generous) maximum.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/base/error.h"
#include "platform/runtime/cancellation.h"
#include "platform/runtime/thread_pool.h"
#include "platform/runtime/wait.h"

namespace lumadrift::runtime {

namespace detail {

template <class T>
struct TaskState {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  std::exception_ptr error;
};

template <class T, class F>
class TaskJob final : public Job {
 public:
  TaskJob(F&& body, std::shared_ptr<TaskState<T>> state) : body_(std::move(body)), state_(std::move(state)) {}

  void run() noexcept override {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<T>) {
        std::invoke(*body_);
      } else {
        value.emplace(std::invoke(*body_));
      }
    } catch (...) {
      error = std::current_exception();
    }
    // What the body captured (a channel sender, a permit) is released before a joiner wakes.
    body_.reset();
    {
      std::lock_guard lock(state_->mutex);
      state_->value = std::move(value);
      state_->error = std::move(error);
      state_->done = true;
    }
    state_->cv.notify_all();
  }

 private:
  std::optional<F> body_;
  std::shared_ptr<TaskState<T>> state_;
};

}  // namespace detail

// The handle to one task's result. Move-only; destroying an un-joined handle detaches the task.
template <class T>
class JoinHandle {
 public:
  // join_for's result: the value, or for JoinHandle<void> whether the task finished.
  using WaitResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;

  // Waits for the task; returns its value or rethrows its exception. Once only.
  T join() {
    std::unique_lock lock(checked_state()->mutex);
    state_->cv.wait(lock, [&] { return state_->done; });
    return take(lock);
  }

  // Waits at most `timeout` (and, when `token` is given, until it is cancelled): the result, or
  // nullopt/false when the task is still running. A finished task's exception is rethrown.
  template <class Rep, class Period>
  WaitResult join_for(std::chrono::duration<Rep, Period> timeout, const CancellationToken* token = nullptr) {
    auto state = checked_state();
    auto registration = detail::wake_on_cancel(token, state);
    const auto deadline = detail::deadline_after(timeout);
    std::unique_lock lock(state->mutex);
    state->cv.wait_until(lock, deadline, [&] { return state->done || (token && token->is_cancelled()); });
    if (!state->done) return WaitResult{};
    if constexpr (std::is_void_v<T>) {
      take(lock);
      return true;
    } else {
      return take(lock);
    }
  }

  bool is_finished() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  // Lets the task run on unobserved; its result and exception are dropped.
  void detach() { state_.reset(); }

  // Whether this handle still refers to a task (not joined, detached or moved from).
  bool valid() const { return state_ != nullptr; }

 private:
  const std::shared_ptr<detail::TaskState<T>>& checked_state() const {
    if (!state_) throw Error("join on an empty task handle");
    return state_;
  }

  T take(std::unique_lock<std::mutex>& lock) {
    auto state = std::move(state_);  // a handle is joined once; it is empty afterwards
    auto error = std::exchange(state->error, nullptr);
    if constexpr (std::is_void_v<T>) {
      lock.unlock();
      if (error) std::rethrow_exception(error);
    } else {
      std::optional<T> value = std::move(state->value);
      lock.unlock();
      if (error) std::rethrow_exception(error);
      return std::move(*value);
    }
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

template <class F>
using TaskResult = std::remove_cvref_t<std::invoke_result_t<std::decay_t<F>&>>;

}  // namespace lumadrift::runtime
