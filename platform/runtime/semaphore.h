#pragma once
// Semaphore: a count of permits. A Permit gives its slot back when destroyed, so tying one to an
// object's lifetime (a stream, a connection) frees the slot however that object ends. Permits keep
// the semaphore's state alive, so one may outlive the Semaphore object.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime/cancellation.h"

namespace lumadrift::runtime {

class Semaphore {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t available = 0;
  };

  class Permit {
   public:
    Permit(Permit&& other) noexcept;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

    // Gives the slot back now (destroying the permit does the same).
    void release();

   private:
    friend class Semaphore;
    explicit Permit(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
  };

  explicit Semaphore(std::size_t permits);

  // Waits for a permit; nullopt when `token` is cancelled first.
  std::optional<Permit> acquire(const CancellationToken* token = nullptr);
  // A permit if one is free now.
  std::optional<Permit> try_acquire();
  std::size_t available() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lumadrift::runtime
