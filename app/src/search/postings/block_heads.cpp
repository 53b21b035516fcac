// A term's blocks without their postings, read for a search and kept while the store stays as read.

#include <algorithm>
#include <chrono>
#include <mutex>

#include "app/src/search/postings/postings_internal.h"

namespace lumadrift::app {

namespace postings {

namespace {

std::shared_ptr<const BlockHeads> read_block_heads(sqlite::Connection& db, const std::string& term) {
  auto heads = std::make_shared<BlockHeads>();
  auto st = db.query("SELECT first_row, bounds FROM fts_postings WHERE term = ? ORDER BY first_row", term);
  heads->bounds_end.push_back(0);
  while (st.step()) {
    heads->first_rows.push_back(st.get<int64_t>(0));
    if (!st.is_null(1)) {
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(st.raw(), 1));
      decode_bounds(bytes, static_cast<size_t>(sqlite3_column_bytes(st.raw(), 1)), heads->bounds);
    }
    heads->bounds_end.push_back(heads->bounds.size());
  }
  heads->first_rows.shrink_to_fit();
  heads->bounds_end.shrink_to_fit();
  heads->bounds.shrink_to_fit();
  return heads;
}

// The block heads of the terms searched last, kept while nothing has written the store since: reading
// them scans every block of a term (most of its pages), about a quarter of a frequent search. An
// entry belongs to one connection, which tells whether the file changed since it read it: another
// connection's commit moves its "data_version", its own writes its count of changed rows; the term's
// row count and mark and the kept totals are compared besides. Cheap to fill again, so it is small.
class BlockHeadsCache {
 public:
  struct Key {
    sqlite3* db = nullptr;
    std::chrono::steady_clock::time_point opened_at;
    int64_t data_version = 0;
    int64_t changes = 0;
    std::string term;
    int64_t rows = 0;
    std::optional<int64_t> built_to;
    IndexTotals totals;
    bool operator==(const Key&) const = default;
  };

  std::shared_ptr<const BlockHeads> find(const Key& key) {
    const std::lock_guard lock(mutex_);
    for (auto at = entries_.begin(); at != entries_.end(); ++at) {
      if (at->first == key) {
        std::rotate(entries_.begin(), at, at + 1);
        return entries_.front().second;
      }
    }
    return nullptr;
  }

  void keep(Key key, std::shared_ptr<const BlockHeads> heads) {
    if (heads->bytes() > kBudget) return;
    const std::lock_guard lock(mutex_);
    // An older state of the same term on the same connection is never asked for again.
    std::erase_if(entries_, [&](const auto& e) {
      return e.first.db == key.db && e.first.opened_at == key.opened_at && e.first.term == key.term;
    });
    entries_.emplace(entries_.begin(), std::move(key), std::move(heads));
    size_t bytes = 0;
    size_t kept = 0;
    while (kept < entries_.size() && bytes + entries_[kept].second->bytes() <= kBudget) {
      bytes += entries_[kept++].second->bytes();
    }
    entries_.resize(kept);
  }

 private:
  // About four frequent terms' heads at 2.5 million messages.
  static constexpr size_t kBudget = size_t{8} << 20;
  std::mutex mutex_;
  std::vector<std::pair<Key, std::shared_ptr<const BlockHeads>>> entries_;  // the last found first
};

BlockHeadsCache& block_heads_cache() {
  static BlockHeadsCache cache;
  return cache;
}

}  // namespace

std::shared_ptr<const BlockHeads> block_heads(sqlite::Connection& db, const std::string& term, const TermState& state,
                                              const IndexTotals& totals) {
  BlockHeadsCache::Key key{db.raw(),
                           db.opened_at(),
                           db.query_value<int64_t>("PRAGMA data_version").value_or(0),
                           static_cast<int64_t>(sqlite3_total_changes64(db.raw())),
                           term,
                           state.rows,
                           state.built_to,
                           totals};
  if (auto heads = block_heads_cache().find(key)) return heads;
  auto heads = read_block_heads(db, term);
  block_heads_cache().keep(std::move(key), heads);
  return heads;
}

}  // namespace postings

}  // namespace lumadrift::app
