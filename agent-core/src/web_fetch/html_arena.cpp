#include "agent-core/src/web_fetch/html_arena.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace lumadrift::agent::web {

std::string_view HtmlArena::copy(std::string_view s) {
  if (s.empty()) return {};
  char* out = static_cast<char*>(allocate(s.size()));
  std::memcpy(out, s.data(), s.size());
  return {out, s.size()};
}

namespace {

// Arena blocks no arena uses, kept for the next one up to a bound. A large page builds a tree of
// tens of megabytes; touching fresh memory for it a page at a time (and giving it back to the
// system after each page) cost as much time in page faults as the parse itself.
class BlockPool {
 public:
  void* take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        void* block = free_.back();
        free_.pop_back();
        return block;
      }
    }
    void* block = std::malloc(HtmlArena::kBlockSize);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }

  void give(const std::vector<void*>& blocks) {
    size_t kept = 0;
    {
      std::lock_guard lock(mutex_);
      while (kept < blocks.size() && free_.size() < kMaxKept) free_.push_back(blocks[kept++]);
    }
    for (size_t i = kept; i < blocks.size(); ++i) std::free(blocks[i]);
  }

 private:
  static constexpr size_t kMaxKept = (size_t{16} << 20) / HtmlArena::kBlockSize;  // 16 MiB
  std::mutex mutex_;
  std::vector<void*> free_;
};

BlockPool& block_pool() {
  static auto* pool = new BlockPool();  // never destroyed: arenas may outlive static destruction
  return *pool;
}

}  // namespace

void* HtmlArena::grow(size_t size) {
  // A piece larger than a quarter block gets an allocation of its own, so the block is kept.
  if (size > kBlockSize / 4) {
    void* piece = std::malloc(size);
    if (piece == nullptr) throw std::bad_alloc();
    own_.push_back(piece);
    return piece;
  }
  auto* block = static_cast<std::byte*>(block_pool().take());
  pooled_.push_back(block);
  cursor_ = block + size;
  left_ = kBlockSize - size;
  return block;
}

HtmlArena::~HtmlArena() {
  block_pool().give(pooled_);
  for (void* piece : own_) std::free(piece);
}

}  // namespace lumadrift::agent::web
