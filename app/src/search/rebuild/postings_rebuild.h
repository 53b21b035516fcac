#pragma once
// The frequent terms' postings (postings/postings.h) collected by the full-text rebuild while it indexes,
// so that the rebuilt index has them complete when it is done: the first search of a frequent word
// after the rebuild ranks from them at once instead of through the index (every match at about a
// microsecond) while a background build catches up.
//
// Each step's rows have their terms counted here (the index's own tokenizer, on the rebuild's
// workers) while the step before holds the lock, and are added once their own step has committed
// them; every term's rows are kept in memory in a compact form until it is found in `min_rows`
// rows, and from then on its full blocks are gathered and written a run at a time by later steps.
// Which terms get postings is decided by these exact counts, with no sample of the index. Rows other
// writers add between two steps are read back from the index at the next step and counted the same
// way. A row that another writer deletes during the rebuild, or a change of the index's totals these
// rows do not explain, would leave the lists short of the truth: the collection is then given up
// (its blocks dropped) and the background build finds the terms after the rebuild, as for a store
// that was not rebuilt. So is a collection whose terms' rows outgrow the memory budget it is given.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/src/search/postings/postings.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// The bench store of 500,000 messages holds about 45 MB at its peak.
inline constexpr size_t kRebuildPostingsMemoryBudget = size_t{256} << 20;

class RebuildPostings {
 public:
  // `workers`: threads that count the rows' terms (the rebuild's segmenting threads).
  // `memory_budget`: bytes the terms' rows may hold before the collection is given up.
  RebuildPostings(sqlite::Connection& db, size_t workers, int64_t min_rows = kTrackedTermRows,
                  size_t memory_budget = kRebuildPostingsMemoryBudget);
  ~RebuildPostings();
  RebuildPostings(const RebuildPostings&) = delete;
  RebuildPostings& operator=(const RebuildPostings&) = delete;

  // In a write transaction, before its first step inserts its own rows: stores full blocks the rows
  // counted so far completed, and counts the rows other writers added since the last transaction.
  // `others_deleted_rows`: another writer deleted index rows since then, which gives the collection up.
  // `steps_left`: about how many steps follow; the blocks left for the last step shrink with it.
  void before_step(sqlite::Connection& db, bool others_deleted_rows, size_t steps_left);

  // The terms of a step's rows, counted ahead of the step.
  struct CountedRows;
  struct CountedRowsDeleter {
    void operator()(CountedRows* counted) const;
  };
  using Counted = std::unique_ptr<CountedRows, CountedRowsDeleter>;

  // Counts the terms of the next step's rows (their texts as the index will hold them) on the
  // counting threads. It only reads what was counted so far, so it may run on another thread while
  // the rebuild's thread is in the step before, as long as nothing else here runs meanwhile. Nothing
  // once the collection is given up.
  Counted count_ahead(const std::vector<std::string>& texts);

  // Counts a step's own rows, inserted and committed (or inserted in the last step's transaction):
  // their row ids (ascending, above every row counted so far) and their texts as the index holds
  // them. `ahead_of[i]`, where it is not negative, is the place in `ahead` of the count of `texts[i]`
  // made ahead. Writes nothing, so it may run while other writers hold the lock.
  void add_rows(sqlite::Connection& db, const std::vector<int64_t>& rows, const std::vector<std::string>& texts,
                CountedRows* ahead = nullptr, const std::vector<int64_t>& ahead_of = {});

  // In the last step's transaction, after its rows: writes the rest of the frequent terms' postings,
  // registers them complete and records the totals they were kept for. The number of terms, or
  // nullopt when the collection was given up.
  std::optional<size_t> finish(sqlite::Connection& db);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumadrift::app
