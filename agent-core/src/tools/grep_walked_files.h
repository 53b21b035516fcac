#pragma once
// The files a folder search has walked, each with the slot a worker fills when it has scanned it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

#include "agent-core/src/tools/grep_report.h"

namespace lumadrift::agent::tools::grep {

// What a worker learned about one walked file before it is added.
struct Slot {
  enum class Kind : uint8_t { Refused, Large, Scanned };
  Kind kind = Kind::Scanned;
  FileResult result;
  std::exception_ptr error;
  std::atomic<bool> done{false};
};

// The walked files and their slots, in chunks that never move: the walk appends while the workers
// read the entries published before. Only the walking thread appends; any thread reads an entry
// below a count it saw published (the table it then loads holds that entry's chunk).
class WalkedFiles {
 public:
  struct Entry {
    fs::path path;
    Slot slot;
  };

  void push(fs::path path) {
    if (count_ % kChunk == 0) add_chunk();
    chunks_.back()[count_ % kChunk].path = std::move(path);
    ++count_;
  }
  size_t count() const { return count_; }  // the walking thread's own count

  Entry& operator[](size_t i) const { return table_.load(std::memory_order_acquire)[i / kChunk][i % kChunk]; }

 private:
  static constexpr size_t kChunk = 512;

  void add_chunk() {
    chunks_.push_back(std::make_unique<Entry[]>(kChunk));
    const size_t n = chunks_.size();
    if (n > capacity_) {
      // A larger table for readers to come; the old ones stay valid for readers holding them.
      capacity_ = std::max<size_t>(16, capacity_ * 2);
      auto table = std::make_unique<Entry*[]>(capacity_);
      for (size_t k = 0; k + 1 < n; ++k) table[k] = chunks_[k].get();
      tables_.push_back(std::move(table));
    }
    tables_.back()[n - 1] = chunks_.back().get();
    table_.store(tables_.back().get(), std::memory_order_release);
  }

  std::vector<std::unique_ptr<Entry[]>> chunks_;
  std::vector<std::unique_ptr<Entry*[]>> tables_;  // every table handed out, kept to the end
  std::atomic<Entry**> table_{nullptr};
  size_t capacity_ = 0;
  size_t count_ = 0;
};

}  // namespace lumadrift::agent::tools::grep
