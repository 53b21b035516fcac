// The frequent terms' postings collected by the full-text rebuild as it indexes.

#include "app/src/search/rebuild/postings_rebuild.h"

#include <algorithm>
#include <atomic>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "app/src/db/db_log.h"
#include "app/src/search/rebuild/rebuild_times.h"
#include "platform/runtime/allocator.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::app {

namespace {

// One term's rows so far. Until it is found in `min_rows` rows, all of them, encoded (a few bytes
// each: most terms stay rare); then those not yet stored: full blocks sealed in their stored form,
// and the rows after them.
struct TermRows {
  enum class Kind { Counting, Tracked, Untracked };
  const std::string* token = nullptr;
  Kind kind = Kind::Counting;
  int64_t rows = 0;
  int64_t last_row = 0;
  std::vector<uint8_t> encoded;
  std::vector<StoredPostingsBlock> sealed;
  std::vector<Posting> tail;
};

// Sealed blocks a tracked term gathers before a step writes them, one run after its stored blocks.
// Written block by block as each filled, every step inserted one block for each of hundreds of terms
// into a different page of the blocks' table, each page rewritten and journaled for a 400-byte block:
// a third of the rebuild's time at 500,000 messages. Held in their stored form (about 400 bytes a
// block), the gathered blocks of all terms are a few megabytes there. The runs shorten over the
// last steps, so that the last one, which writes whatever is left, holds the lock no longer than
// the others.
constexpr size_t kBlocksPerWrite = 64;

// A sealed block's own allocations (its place in the term's list is counted with the list).
size_t allocated_bytes(const StoredPostingsBlock& block) { return block.rows.capacity() + block.bounds.capacity(); }

using TermTable = std::unordered_map<std::string, TermRows>;

// What a term costs the table beyond its text and its rows: the node, its bucket, the string's and
// the vectors' own fields.
constexpr size_t kTermOverhead = sizeof(TermTable::value_type) + 2 * sizeof(void*);

// A row's distinct terms with their occurrences, and its length in tokens, as the index counts them.
// The terms already known are looked up by the counting thread (the table is only read then); the
// others are added by the rebuild's thread, in row order.
struct RowTerms {
  std::vector<std::pair<TermRows*, int64_t>> known;
  std::vector<std::pair<std::string, int64_t>> fresh;
  int64_t length = 0;
};

RowTerms row_terms(const IndexTokenizer& tokenizer, TermTable& table, std::string_view text) {
  RowTerms out;
  auto tokens = tokenizer.document_tokens(text);
  out.length = static_cast<int64_t>(tokens.size());
  std::sort(tokens.begin(), tokens.end());
  for (size_t i = 0; i < tokens.size();) {
    size_t j = i + 1;
    while (j < tokens.size() && tokens[j] == tokens[i]) ++j;
    const auto count = static_cast<int64_t>(j - i);
    if (const auto at = table.find(tokens[i]); at != table.end()) {
      out.known.emplace_back(&at->second, count);
    } else {
      out.fresh.emplace_back(std::move(tokens[i]), count);
    }
    i = j;
  }
  return out;
}

}  // namespace

struct RebuildPostings::State {
  int64_t min_rows = kTrackedTermRows;
  // The bytes the terms and their rows hold (about), and how many they may.
  size_t held = 0;
  size_t held_most = 0;
  size_t budget = kRebuildPostingsMemoryBudget;
  bool over_budget = false;
  // One tokenizer per counting thread: a tokenizer keeps its own buffers.
  std::vector<std::unique_ptr<IndexTokenizer>> tokenizers;
  TermTable terms;
  // The terms with postings, in the order they became frequent.
  std::vector<TermRows*> tracked;
  // The last index row counted, and the index's totals with every counted row.
  int64_t mark = 0;
  IndexTotals expected;
  bool started = false;
  bool given_up = false;

  void add(sqlite::Connection& db, int64_t row, RowTerms&& row_terms) {
    // Given up at the next write (this may run outside a transaction).
    if (over_budget) return;
    expected.rows += 1;
    expected.tokens += row_terms.length;
    mark = row;
    for (const auto& [term, count] : row_terms.known) add(db, *term, Posting{row, count, row_terms.length});
    for (auto& [token, count] : row_terms.fresh) {
      // A term new to the table may have come in an earlier row of the same step.
      auto [at, inserted] = terms.try_emplace(std::move(token));
      if (inserted) {
        at->second.token = &at->first;
        held += kTermOverhead + at->first.capacity();
      }
      add(db, at->second, Posting{row, count, row_terms.length});
    }
    held_most = std::max(held_most, held);
    over_budget = held > budget;
  }

  void add(sqlite::Connection& db, TermRows& term, const Posting& posting) {
    ++term.rows;
    if (term.kind == TermRows::Kind::Tracked) {
      term.tail.push_back(posting);
      if (term.tail.size() == kPostingsBlockRows) seal_full_blocks(term);
    } else if (term.kind == TermRows::Kind::Counting) {
      const size_t before = term.encoded.capacity();
      encode_posting(term.encoded, term.last_row, posting);
      held += term.encoded.capacity() - before;
      term.last_row = posting.row;
      if (term.rows >= min_rows) become_frequent(db, term);
    }
  }

  void become_frequent(sqlite::Connection& db, TermRows& term) {
    // A token that does not read back as itself is never what a search asks for: not worth keeping.
    if (single_index_term(db, *term.token) == *term.token) {
      term.kind = TermRows::Kind::Tracked;
      decode_postings(0, term.encoded.data(), term.encoded.size(), term.tail);
      term.sealed.reserve(kBlocksPerWrite);
      held += term.sealed.capacity() * sizeof(StoredPostingsBlock);
      seal_full_blocks(term);
      tracked.push_back(&term);
    } else {
      term.kind = TermRows::Kind::Untracked;
    }
    held -= term.encoded.capacity();
    std::vector<uint8_t>().swap(term.encoded);
  }

  // Moves the tail's full blocks into the term's sealed blocks, in their stored form.
  void seal_full_blocks(TermRows& term) {
    const size_t whole = term.tail.size() / kPostingsBlockRows * kPostingsBlockRows;
    if (whole == 0) return;
    for (size_t i = 0; i < whole; i += kPostingsBlockRows) {
      const size_t room = term.sealed.capacity();
      term.sealed.push_back(encode_postings_block(std::span(term.tail).subspan(i, kPostingsBlockRows)));
      held += allocated_bytes(term.sealed.back()) + (term.sealed.capacity() - room) * sizeof(StoredPostingsBlock);
    }
    term.tail.erase(term.tail.begin(), term.tail.begin() + static_cast<std::ptrdiff_t>(whole));
  }

  // Writes the sealed blocks of every tracked term that gathered `run` of them, the terms in the order
  // the blocks' table keeps them; `all` writes every term's, and its last rows as a block of their own.
  void store(sqlite::Connection& db, bool all, size_t run = kBlocksPerWrite) {
    std::vector<TermRows*> due;
    for (TermRows* term : tracked) {
      if (all ? !term->sealed.empty() || !term->tail.empty() : term->sealed.size() >= run) due.push_back(term);
    }
    std::sort(due.begin(), due.end(), [](const TermRows* a, const TermRows* b) { return *a->token < *b->token; });
    for (TermRows* term : due) {
      write_postings_blocks(db, *term->token, term->sealed);
      for (const StoredPostingsBlock& block : term->sealed) held -= allocated_bytes(block);
      term->sealed.clear();
      if (all && !term->tail.empty()) {
        write_postings_blocks(db, *term->token, {encode_postings_block(term->tail)});
        term->tail.clear();
      }
    }
  }

  void release() {
    tracked.clear();
    TermTable().swap(terms);
    // Millions of small lists were freed: give their pages back rather than keep them in the arenas.
    runtime::release_free_memory();
  }

  void give_up(sqlite::Connection& db, const char* why) {
    given_up = true;
    db.execute("DELETE FROM fts_postings");
    release();
    db_log::info("Full-text postings are left to the background build: {}", why);
  }
};

RebuildPostings::RebuildPostings(sqlite::Connection& db, size_t workers, int64_t min_rows, size_t memory_budget)
    : state_(std::make_unique<State>()) {
  state_->min_rows = std::max<int64_t>(min_rows, 1);
  state_->budget = memory_budget;
  for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i) {
    state_->tokenizers.push_back(std::make_unique<IndexTokenizer>(db));
  }
}

RebuildPostings::~RebuildPostings() = default;

void RebuildPostings::before_step(sqlite::Connection& db, bool others_deleted_rows, size_t steps_left) {
  State& s = *state_;
  if (s.given_up) return;
  if (s.over_budget) {
    s.give_up(db, "the terms' rows outgrew the memory set aside for them");
    return;
  }
  s.store(db, false, std::clamp<size_t>(steps_left + 1, 1, kBlocksPerWrite));
  if (s.started && others_deleted_rows) {
    // The deleted rows' terms are no longer known here; the lists would keep them.
    s.give_up(db, "index rows were deleted during the rebuild");
    return;
  }
  // Rows other writers added since the last step: past every counted row (row ids only grow).
  std::vector<std::pair<int64_t, RowTerms>> others;
  IndexTotals theirs;
  {
    auto st = db.query("SELECT rowid, content FROM messages_fts WHERE rowid > ? ORDER BY rowid", s.mark);
    while (st.step()) {
      others.emplace_back(st.get<int64_t>(0), row_terms(*s.tokenizers.front(), s.terms,
                                                        st.get<std::optional<std::string>>(1).value_or("")));
      theirs.rows += 1;
      theirs.tokens += others.back().second.length;
    }
  }
  const IndexTotals now = index_totals(db).value_or(IndexTotals{});
  if (!s.started) {
    // The first step: whatever the index holds is what the lists start from.
    s.started = true;
    s.expected = IndexTotals{now.rows - theirs.rows, now.tokens - theirs.tokens};
  } else if (!(now == IndexTotals{s.expected.rows + theirs.rows, s.expected.tokens + theirs.tokens})) {
    s.give_up(db, "the index changed in a way its rows do not explain");
    return;
  }
  for (auto& [row, terms] : others) s.add(db, row, std::move(terms));
}

struct RebuildPostings::CountedRows {
  std::vector<RowTerms> rows;
};

void RebuildPostings::CountedRowsDeleter::operator()(CountedRows* counted) const { delete counted; }

namespace {

// Each text's terms, counted on the collection's tokenizers (one thread each).
std::vector<RowTerms> count_texts(const std::vector<std::unique_ptr<IndexTokenizer>>& tokenizers, TermTable& table,
                                  const std::vector<std::string_view>& texts) {
  std::vector<RowTerms> counted(texts.size());
  const size_t threads = std::min(tokenizers.size(), std::max<size_t>(texts.size() / 64, 1));
  std::atomic<size_t> next{0};
  const auto work = [&](const IndexTokenizer& tokenizer) {
    for (size_t i = next++; i < texts.size(); i = next++) counted[i] = row_terms(tokenizer, table, texts[i]);
  };
  std::vector<std::jthread> helpers;
  for (size_t t = 1; t < threads; ++t) {
    helpers.emplace_back([&, t] {
      const RebuildHelperTime helper_time;
      work(*tokenizers[t]);
    });
  }
  work(*tokenizers.front());
  return counted;
}

}  // namespace

RebuildPostings::Counted RebuildPostings::count_ahead(const std::vector<std::string>& texts) {
  State& s = *state_;
  if (s.given_up || s.over_budget) return nullptr;
  return Counted(new CountedRows{count_texts(s.tokenizers, s.terms, {texts.begin(), texts.end()})});
}

void RebuildPostings::add_rows(sqlite::Connection& db, const std::vector<int64_t>& rows,
                               const std::vector<std::string>& texts, CountedRows* ahead,
                               const std::vector<int64_t>& ahead_of) {
  State& s = *state_;
  if (s.given_up || s.over_budget || rows.empty()) return;
  const auto counted_ahead = [&](size_t i) { return ahead && i < ahead_of.size() && ahead_of[i] >= 0; };
  // Rows with no count made ahead (their text changed since, or none was made) are counted now.
  std::vector<std::string_view> missing;
  for (size_t i = 0; i < rows.size(); ++i)
    if (!counted_ahead(i)) missing.push_back(texts[i]);
  std::vector<RowTerms> now = count_texts(s.tokenizers, s.terms, missing);
  for (size_t i = 0, k = 0; i < rows.size(); ++i) {
    s.add(db, rows[i], std::move(counted_ahead(i) ? ahead->rows[static_cast<size_t>(ahead_of[i])] : now[k++]));
  }
}

std::optional<size_t> RebuildPostings::finish(sqlite::Connection& db) {
  State& s = *state_;
  if (s.given_up) return std::nullopt;
  if (s.over_budget) {
    s.give_up(db, "the terms' rows outgrew the memory set aside for them");
    return std::nullopt;
  }
  s.store(db, true);
  for (const TermRows* term : s.tracked) {
    db.execute("INSERT INTO fts_posting_terms (term, rows, built_to) VALUES (?, ?, NULL)", *term->token, term->rows);
  }
  // From this commit on the index's writers keep these postings, and searches rank from them. With no
  // frequent term there is nothing to keep, and writers are spared looking up their terms.
  if (!s.tracked.empty())
    db.execute("INSERT OR REPLACE INTO fts_posting_totals (id, rows, tokens) VALUES (1, ?, ?)", s.expected.rows,
               s.expected.tokens);
  const size_t terms = s.tracked.size();
  db_log::info("Full-text postings: the rebuild's collection held at most {} MB of {} MB", s.held_most >> 20,
               s.budget >> 20);
  s.release();
  return terms;
}

}  // namespace lumadrift::app
