#pragma once
// The index's rows past the postings' marks: the rows not yet in every term's list, read from the
// index with each word's count, for the ranking to score beside the postings' rows.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/src/search/postings/postings.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::app::postings {

// Rows of the index matching every word past a row, each with each word's count and the tokens it
// holds at least.
class RowsPast {
 public:
  explicit RowsPast(size_t phrases) : stride_(phrases + 2) {}
  size_t size() const { return values_.size() / stride_; }
  int64_t row(size_t r) const { return values_[r * stride_]; }
  const int64_t* counts_of(size_t r) const { return values_.data() + r * stride_ + 1; }
  int64_t least_length(size_t r) const { return values_[r * stride_ + stride_ - 1]; }
  // Per row its number, each phrase's count and its least length, as "lumadrift_rows_past" writes.
  std::vector<int64_t>& values() { return values_; }
  // Puts the rows in row order (the index gives them so; nothing here relies on it).
  void order_by_row() {
    const size_t n = size();
    bool ordered = true;
    for (size_t r = 1; r < n && ordered; ++r) ordered = row(r - 1) < row(r);
    if (ordered) return;
    std::vector<size_t> order(n);
    for (size_t r = 0; r < n; ++r) order[r] = r;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return row(a) < row(b); });
    std::vector<int64_t> sorted;
    sorted.reserve(values_.size());
    for (const size_t r : order) {
      sorted.insert(sorted.end(), values_.begin() + static_cast<std::ptrdiff_t>(r * stride_),
                    values_.begin() + static_cast<std::ptrdiff_t>((r + 1) * stride_));
    }
    values_ = std::move(sorted);
  }

 private:
  size_t stride_;
  std::vector<int64_t> values_;
};

// The index finds them and hands each row's counts to the sink as it reads, counted as its bm25
// counts them: one word through a walk of its whole list when most of it is past the mark, else (and
// for several words) a seek past the mark, in spans of row ids shared out among connections when
// `sharing` allows.
RowsPast rows_past(sqlite::Connection& db, const std::vector<std::string>& words, int64_t after,
                   const RowsPastSharing& sharing);

}  // namespace lumadrift::app::postings
