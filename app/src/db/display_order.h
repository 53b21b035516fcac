#pragma once
// Merging rows of several tables that share one ordering: `display_order`, then creation time.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumadrift::app {

template <typename T>
class DisplayOrderMerge {
 public:
  void add(int32_t display_order, std::string created_at, T value) {
    entries_.push_back({display_order, std::move(created_at), std::move(value)});
  }

  // The values sorted by display order, then creation time; the sort is stable, so entries with equal
  // keys stay in the order they were added.
  std::vector<T> take() && {
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      if (a.display_order != b.display_order) return a.display_order < b.display_order;
      return a.created_at < b.created_at;
    });
    std::vector<T> out;
    out.reserve(entries_.size());
    for (auto& e : entries_) out.push_back(std::move(e.value));
    return out;
  }

 private:
  struct Entry {
    int32_t display_order;
    std::string created_at;
    T value;
  };
  std::vector<Entry> entries_;
};

}  // namespace lumadrift::app
