#pragma once
// State handed to the shell by type: one shared object per type, looked up by the handlers and
// commands. Thread-safe; the first object managed for a type stays.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace lumadrift::shell {

class ManagedState {
 public:
  // Returns false (and keeps the existing one) when an object of type T is already managed.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return objects_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }

  // The managed T, or null when none has been handed over yet.
  template <typename T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace lumadrift::shell
