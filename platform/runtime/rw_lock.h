#pragma once
// RwLock<T>: a value behind a readers-writer lock. Any number of read guards may coexist; a write
// guard is exclusive. Hold a guard only for quick work: never across a network or user wait.

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace lumadrift::runtime {

template <class T>
class RwLock {
 public:
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }
    const T& get() const { return *value_; }

   private:
    friend class RwLock;
    ReadGuard(std::shared_mutex& mutex, const T& value) : lock_(mutex), value_(&value) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  class WriteGuard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    T& get() const { return *value_; }

   private:
    friend class RwLock;
    WriteGuard(std::shared_mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
  };

  RwLock() = default;
  template <class... Args>
  explicit RwLock(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  explicit RwLock(T value) : value_(std::move(value)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  ReadGuard read() const { return ReadGuard(mutex_, value_); }
  WriteGuard write() { return WriteGuard(mutex_, value_); }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace lumadrift::runtime
