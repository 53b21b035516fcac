#include "platform/runtime/cancellation.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/wait.h"

namespace lumadrift::runtime {

struct CancellationToken::Registration::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool cancelled = false;
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  // The callback cancel() is running right now (0: none) and the thread running it, so that a
  // Registration dropped on another thread can wait for it to finish.
  uint64_t running_id = 0;
  std::thread::id running_thread;
  std::condition_variable running_done;
  std::vector<std::weak_ptr<State>> children;
  std::shared_ptr<State> parent;  // keeps the parent alive while a child may still be linked to it
};

using State = CancellationToken::Registration::State;

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

CancellationToken::Registration::~Registration() { reset(); }

void CancellationToken::Registration::reset() {
  if (auto s = state_.lock(); s && id_ != 0) {
    std::unique_lock lock(s->mutex);
    if (s->callbacks.erase(id_) == 0 && s->running_thread != std::this_thread::get_id()) {
      // The callback may be running on the cancelling thread; whatever it uses must outlive it, so
      // wait until it has returned. (From inside the callback itself there is nothing to wait for.)
      s->running_done.wait(lock, [&] { return s->running_id != id_; });
    }
  }
  state_.reset();
  id_ = 0;
}

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}
CancellationToken::CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}

void CancellationToken::cancel() const {
  std::exception_ptr first_failure;
  std::vector<std::weak_ptr<State>> children;
  std::unique_lock lock(state_->mutex);
  if (state_->cancelled) return;
  state_->cancelled = true;
  children.swap(state_->children);
  state_->cv.notify_all();
  // Callbacks are taken out one at a time, so that a Registration dropped meanwhile is never run.
  while (!state_->callbacks.empty()) {
    auto node = state_->callbacks.extract(state_->callbacks.begin());
    state_->running_id = node.key();
    state_->running_thread = std::this_thread::get_id();
    lock.unlock();
    struct Finish {
      State& s;
      std::unique_lock<std::mutex>& lock;
      ~Finish() {
        lock.lock();
        s.running_id = 0;
        s.running_thread = {};
        s.running_done.notify_all();
      }
    };
    Finish finish{*state_, lock};
    // The callback (and what it captured) is destroyed before the lock is taken again.
    auto callback = std::move(node.mapped());
    node = {};
    try {
      callback();
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  lock.unlock();
  for (auto& weak : children) {
    try {
      if (auto child = weak.lock()) CancellationToken(child).cancel();
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
}

bool CancellationToken::is_cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

CancellationToken CancellationToken::child() const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      // Forget children that are gone so a long-lived parent does not grow without bound.
      std::erase_if(state_->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      state_->children.push_back(child);
      return CancellationToken(child);
    }
  }
  child->cancelled = true;
  return CancellationToken(child);
}

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> callback) const {
  Registration reg;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      reg.state_ = state_;
      reg.id_ = state_->next_id++;
      state_->callbacks.emplace(reg.id_, std::move(callback));
      return reg;
    }
  }
  callback();
  return reg;
}

void CancellationToken::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->cancelled; });
}

bool CancellationToken::wait_for(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_until(lock, detail::deadline_after(timeout), [&] { return state_->cancelled; });
}

}  // namespace lumadrift::runtime
