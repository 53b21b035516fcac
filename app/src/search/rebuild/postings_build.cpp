// The background build of frequent terms' postings, one thread per database file.

#include "app/src/search/rebuild/postings_build.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/src/db/db_log.h"
#include "app/src/search/postings/postings.h"
#include "app/src/search/rebuild/fts_rebuild.h"
#include "app/src/search/rebuild/running_rebuilds.h"
#include "platform/runtime/background_thread.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app::db {

namespace {

// The work of one file's thread, in the order it is done: the unfinished builds of a due discovery,
// the terms searches asked for, the sampled terms, the due sample itself (which reads thousands of
// rows: an earlier run's unfinished build, usually the most frequent term, goes on before it).
struct BuildWork {
  PostingsBuildOptions options;
  bool discover = false;
  bool sample = false;
  std::deque<std::string> searched;
  std::deque<std::string> terms;
};

// Never destroyed: a detached build may still look at it while the program ends.
struct Builds {
  std::mutex mutex;
  std::condition_variable finished;
  std::map<std::string, std::shared_ptr<BuildWork>> running;
  // Index rows at each file's last sample in this process.
  std::map<std::string, int64_t> sampled_rows;
  // Files whose rebuild in this process found the frequent terms itself: their next due sample is
  // not taken (a search asking for one after the index doubled takes it again).
  std::set<std::string> found_by_rebuild;
};

Builds& builds() {
  static auto* instance = new Builds;
  return *instance;
}

// Which line new terms join: a sample's terms wait their turn; a searched word's term is built next
// (its searches are the ones answered slowly until it is), interrupting a sampled term's build.
enum class Turn { Last, Next };

void add_terms(BuildWork& work, const std::vector<std::string>& terms, Turn turn) {
  const auto drop = [](std::deque<std::string>& line, const std::string& term) {
    const auto at = std::find(line.begin(), line.end(), term);
    if (at != line.end()) line.erase(at);
  };
  for (const auto& term : terms) {
    if (turn == Turn::Next) {
      drop(work.terms, term);
      drop(work.searched, term);
      work.searched.push_back(term);
    } else if (std::find(work.searched.begin(), work.searched.end(), term) == work.searched.end() &&
               std::find(work.terms.begin(), work.terms.end(), term) == work.terms.end()) {
      work.terms.push_back(term);
    }
  }
}

// After a step that began at `started`: the writers' turn, then the tests' hook.
void after_step(const PostingsBuildOptions& options, std::chrono::steady_clock::time_point started) {
  if (options.yield_to_writers) {
    // Every writer that began waiting during the step polls within the pause (fts.h).
    std::this_thread::sleep_for(writers_pause(std::chrono::steady_clock::now() - started));
  }
  if (options.after_batch) options.after_batch();
}

// Removes the blocks of forgotten lists (an interrupted rebuild's, or lists found out of step), a
// batch per transaction: on a large store they are tens of megabytes.
void remove_forgotten_blocks(const Database& db, const PostingsBuildOptions& options) {
  auto conn = db.main().acquire();
  auto started = std::chrono::steady_clock::now();
  remove_forgotten_postings(*conn, options.batch, [&] {
    after_step(options, started);
    started = std::chrono::steady_clock::now();
  });
}

// Builds a term to its end, or, for a sampled term, until a search asks for another one: the
// sampled term then waits at the head of its line, and resumes from its mark.
void build_term(const Database& db, const std::string& term, bool searched, BuildWork& work) {
  const PostingsBuildOptions& options = work.options;
  for (;;) {
    const auto started = std::chrono::steady_clock::now();
    PostingsBuild step;
    {
      auto conn = db.main().acquire();
      step = build_postings_batch(*conn, term, options.batch, options.hold);
    }
    after_step(options, started);
    if (step == PostingsBuild::Done) return;
    if (!searched) {
      std::lock_guard lock(builds().mutex);
      if (!work.searched.empty()) {
        work.terms.push_front(term);
        return;
      }
    }
  }
}

void run_builds(const Database& db, const std::string& file, const std::shared_ptr<BuildWork>& work) {
  // Searches answer from the index meanwhile; the build only makes later ones faster.
  runtime::become_background_thread("ld-fts-postings");
  try {
    // A running rebuild drops every posting and rewrites the index: build from its result.
    wait_for_fts_rebuild(db);
  } catch (const std::exception& e) {
    db_log::warn("Full-text postings build could not wait for the index rebuild: {}", e.what());
  }
  for (;;) {
    bool discover = false;
    bool sample = false;
    bool found_by_rebuild = false;
    bool searched = false;
    std::string term;
    {
      std::lock_guard lock(builds().mutex);
      if (work->discover) {
        discover = true;
        work->discover = false;
      } else if (!work->searched.empty()) {
        searched = true;
        term = std::move(work->searched.front());
        work->searched.pop_front();
      } else if (!work->terms.empty()) {
        term = std::move(work->terms.front());
        work->terms.pop_front();
      } else if (work->sample) {
        work->sample = false;
        sample = true;
        found_by_rebuild = builds().found_by_rebuild.erase(file) > 0;
      } else {
        builds().running.erase(file);
        builds().finished.notify_all();
        return;
      }
    }
    try {
      if (discover) {
        remove_forgotten_blocks(db, work->options);
        std::vector<std::string> unfinished;
        {
          auto conn = db.main().acquire();
          unfinished = unfinished_postings_terms(*conn);
        }
        std::lock_guard lock(builds().mutex);
        add_terms(*work, unfinished, Turn::Last);
        work->sample = true;
      } else if (sample) {
        std::vector<std::string> found;
        int64_t rows = 0;
        {
          auto conn = db.main().acquire();
          // A rebuild in this process counted every row: while its postings are still those it left,
          // its terms are complete and nothing is left to find.
          if (found_by_rebuild && postings_in_step(*conn)) continue;
          rows = index_row_count(*conn);
          found = sample_frequent_terms(*conn, work->options.min_rows, work->options.sample);
        }
        std::lock_guard lock(builds().mutex);
        builds().sampled_rows[file] = rows;
        add_terms(*work, found, Turn::Last);
      } else {
        build_term(db, term, searched, *work);
      }
    } catch (const std::exception& e) {
      // The index answers meanwhile; a later search or start asks again.
      db_log::warn("Full-text postings build stopped: {}", e.what());
    }
  }
}

}  // namespace

namespace {

void schedule(const Database& db, const std::string& file, const std::vector<std::string>& terms, Turn turn,
              bool discover, const PostingsBuildOptions& options) {
  if (terms.empty() && !discover) return;
  std::lock_guard lock(builds().mutex);
  auto& running = builds().running[file];
  const bool start = running == nullptr;
  if (start) {
    running = std::make_shared<BuildWork>();
    running->options = options;
  }
  running->discover = running->discover || discover;
  add_terms(*running, terms, turn);
  if (start) std::thread(run_builds, db, file, running).detach();
}

}  // namespace

void build_postings_in_background(const Database& db, const std::vector<std::string>& terms, bool discover,
                                  const PostingsBuildOptions& options) {
  std::string file;
  {
    auto conn = db.main().acquire();
    file = database_file_of(*conn);
  }
  schedule(db, file, terms, Turn::Last, discover, options);
}

void wait_for_postings_build(const Database& db) {
  std::string file;
  {
    auto conn = db.main().acquire();
    file = database_file_of(*conn);
  }
  std::unique_lock lock(builds().mutex);
  builds().finished.wait(lock, [&] { return !builds().running.contains(file); });
}

void postings_found_by_rebuild(const std::string& file, int64_t index_rows) {
  std::lock_guard lock(builds().mutex);
  builds().sampled_rows[file] = index_rows;
  builds().found_by_rebuild.insert(file);
}

void request_postings(const Database& db, sqlite::Connection& conn, const std::vector<std::string>& words) {
  const bool dropped = drop_postings_out_of_step(conn);
  const auto terms = frequent_terms_without_postings(conn, words);
  const std::string file = database_file_of(conn);
  bool discover = dropped;
  if (!discover) {
    const int64_t rows = index_row_count(conn);
    std::lock_guard lock(builds().mutex);
    const auto it = builds().sampled_rows.find(file);
    const int64_t last = it == builds().sampled_rows.end() ? 0 : it->second;
    discover = rows >= kTrackedTermRows && rows >= 2 * last;
    // Recorded now, so the searches until the sample has run ask for no second one.
    if (discover) builds().sampled_rows[file] = rows;
  }
  if (discover) {
    std::lock_guard lock(builds().mutex);
    builds().found_by_rebuild.erase(file);
  }
  // The search's own connection names the file: asking the pool for another could wait on it.
  schedule(db, file, terms, Turn::Next, discover, {});
}

}  // namespace lumadrift::app::db
