#pragma once
// The memory a parsed page's tree lives in.

#include <cstddef>
#include <new>
#include <string_view>
#include <vector>

namespace lumadrift::agent::web {

// Bump allocation; nothing is freed before the arena goes. Blocks of a fixed size come from a
// process-wide pool of recycled blocks, so that pages converted one after another (or side by
// side) reuse memory that is already mapped; larger pieces get their own allocation.
class HtmlArena {
 public:
  HtmlArena() = default;
  ~HtmlArena();
  HtmlArena(const HtmlArena&) = delete;
  HtmlArena& operator=(const HtmlArena&) = delete;

  void* allocate(size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size > left_) return grow(size);
    std::byte* out = cursor_;
    cursor_ += size;
    left_ -= size;
    return out;
  }
  template <typename T>
  T* make() {
    return new (allocate(sizeof(T))) T();
  }
  std::string_view copy(std::string_view s);

  static constexpr size_t kBlockSize = size_t{256} << 10;

 private:
  static constexpr size_t kAlign = alignof(std::max_align_t);
  void* grow(size_t size);

  std::vector<void*> pooled_;  // blocks of kBlockSize, given back to the pool
  std::vector<void*> own_;     // larger pieces, freed
  std::byte* cursor_ = nullptr;
  size_t left_ = 0;
};

}  // namespace lumadrift::agent::web
