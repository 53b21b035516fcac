#pragma once
// The background build of frequent terms' postings (postings/postings.h): a thread per database file
// builds them a batch of index rows per write transaction, so neither a search nor a writer ever
// waits for a whole term. It starts at start-up (after a due full-text rebuild), resumes the builds
// an earlier run left unfinished, finds the frequent terms from a sample of the index, and builds the
// most frequent first; a search that meets a frequent term without postings, or an index grown to
// twice its size since the last sample, gives it more work. While a term is being built, its
// searches rank the rows up to its mark from the postings and ask the index for the rest.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/search/postings/postings.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app::db {

struct PostingsBuildOptions {
  // Index rows per write transaction at most, and the longest one reads for.
  size_t batch = kPostingsBuildBatch;
  std::chrono::steady_clock::duration hold = kPostingsBuildHold;
  // Rows a term must be found in to get postings.
  int64_t min_rows = kTrackedTermRows;
  // Index rows read to find the frequent terms.
  size_t sample = 4096;
  // After each batch, leave the write lock free for `writers_pause` (fts.h), so a writer's busy wait
  // gets it before the next batch.
  bool yield_to_writers = true;
  // Called after each committed batch (tests interleave writers and searches there).
  std::function<void()> after_batch;
};

// Adds work to this database file's build: the frequent terms a sample finds (`discover`) and the
// given terms. A thread starts when none runs (it waits for a running full-text rebuild first, and
// uses `options`); a running one takes the work after its current term.
void build_postings_in_background(const Database& db, const std::vector<std::string>& terms, bool discover,
                                  const PostingsBuildOptions& options = {});

// Waits until this database file's build has nothing left to do.
void wait_for_postings_build(const Database& db);

// Called by a rebuild of the index that left the frequent terms' postings complete (the terms decided
// by its exact counts): the start's build then takes no sample of the `index_rows` rows it left.
void postings_found_by_rebuild(const std::string& file, int64_t index_rows);

// Called by a search before it ranks: drops postings that fell out of step, and schedules the build of
// the query's frequent terms without postings and, once the index has doubled since the last sample,
// a new sample. Never builds anything itself.
void request_postings(const Database& db, sqlite::Connection& conn, const std::vector<std::string>& words);

}  // namespace lumadrift::app::db
