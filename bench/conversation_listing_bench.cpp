// The conversation list's stages in the core, on 10,000 conversations with a 1.5 KB preview each
// (the answer the page's sidebar loads, about 17 MB): the raw SQL query (the floor: every row
// stepped and every column read), the records, the records through a JSON value to the answer's
// text (the former way), the answer's text written straight from the statement's columns, and that
// text's parts written into the sealed memory file a large answer reaches the page in.
// bench/bridge_listing.sh measures the same list through the real window.

#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include "app/src/db/conversations.h"
#include "app/src/models/json_value.h"
#include "bench/remove_at_exit.h"
#include "platform/shell/bridge/large_answer.h"
#include "platform/shell/bridge/responder.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"

namespace {

namespace db = lumadrift::app::db;
using lumadrift::app::Database;

constexpr int kConversations = 10'000;

struct ListingStore {
  ListingStore() : folder(std::filesystem::temp_directory_path() / fmt::format("ld_listing_bench_{}", ::getpid())) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    database.emplace(Database::open((folder / "data.db").string()));
    auto conn = database->main().acquire();
    conn->execute(fmt::format(R"(
      WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {})
      INSERT INTO conversations (id, title, active_message_id, created_at, updated_at)
        SELECT printf('c%08d', i), 'Conversation ' || i, printf('m%08d', i),
               strftime('%Y-%m-%dT%H:%M:%f+00:00', 1700000000 + i, 'unixepoch'),
               strftime('%Y-%m-%dT%H:%M:%f+00:00', 1700000000 + i, 'unixepoch') FROM n)",
                              kConversations));
    conn->execute(
        "INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) "
        "SELECT active_message_id, id, 'user', replace(printf('%.125c', '*'), '*', 'Lorem ipsum ') || id, "
        "created_at, created_at FROM conversations");
  }
  std::filesystem::path folder;
  std::optional<Database> database;
};

const Database& store() {
  static ListingStore* const s = [] {
    auto* made = new ListingStore();
    lumadrift::bench::remove_at_exit(made->folder);
    return made;
  }();
  return *s->database;
}

// The list's query as the store runs it, reading every column's bytes and nothing more.
void BM_ListingRawSql(benchmark::State& state) {
  const Database& d = store();
  size_t bytes = 0;
  for (auto _ : state) {
    auto conn = d.main().acquire();
    auto st = conn->query(
        "SELECT c.id, c.title, c.created_at, c.updated_at, c.active_message_id, COALESCE(p.content, (SELECT "
        "a.content FROM messages a WHERE a.id = c.active_message_id AND a.conversation_id = c.id AND a.deleted_at "
        "IS NULL), (SELECT m.content FROM messages m WHERE m.conversation_id = c.id AND m.deleted_at IS NULL ORDER "
        "BY m.created_at DESC, m.id DESC LIMIT 1)) as last_message FROM conversations c LEFT JOIN "
        "conversation_previews p ON p.conversation_id = c.id WHERE c.deleted_at IS NULL AND c.title <> ?",
        lumadrift::app::kTranslationScratchTitle);
    bytes = 0;
    while (st.step())
      for (int i = 0; i < 6; ++i) {
        benchmark::DoNotOptimize(sqlite3_column_text(st.raw(), i));
        bytes += static_cast<size_t>(sqlite3_column_bytes(st.raw(), i));
      }
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ListingRawSql)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListingRecords(benchmark::State& state) {
  const Database& d = store();
  for (auto _ : state) benchmark::DoNotOptimize(db::list_conversations(d));
}
BENCHMARK(BM_ListingRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

// The former answer: records, a JSON value of them, and its text inside the answer's envelope.
void BM_ListingThroughJsonValue(benchmark::State& state) {
  const Database& d = store();
  size_t size = 0;
  for (auto _ : state) {
    nlohmann::json value = lumadrift::app::models::to_json_value(db::list_conversations(d));
    std::string text(lumadrift::shell::Responder::resolved_head());
    text += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += '}';
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_ListingThroughJsonValue)->Unit(benchmark::kMillisecond)->UseRealTime();

// The answer now: its text written from the statement's columns into the envelope.
void BM_ListingWrittenText(benchmark::State& state) {
  const Database& d = store();
  size_t size = 0;
  for (auto _ : state) {
    std::string text(lumadrift::shell::Responder::resolved_head());
    db::write_conversation_list_json(d, text);
    text += '}';
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_ListingWrittenText)->Unit(benchmark::kMillisecond)->UseRealTime();

// A large answer now: the rows' parts, in order, into the memory file on the thread that answers
// (the string above is what a page without the receiver gets).
void BM_ListingIntoMemoryFile(benchmark::State& state) {
  const Database& d = store();
  size_t size = 0;
  for (auto _ : state) {
    lumadrift::TextParts parts;
    db::write_conversation_list_json(d, parts, nullptr);
    const int fd = lumadrift::shell::sealed_memory_file(lumadrift::shell::Responder::resolved_head(), parts, "}");
    if (fd < 0) state.SkipWithError("no memory file");
    ::close(fd);
    size = parts.size();
  }
  state.counters["MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_ListingIntoMemoryFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// A large answer in pieces, as a page with the receiver takes it: each piece into a memory file of
// its own as soon as its rows are written, then the rest into the answer's; "first piece" is when
// the first piece's file is made.
void BM_ListingInPiecesIntoMemoryFiles(benchmark::State& state) {
  const Database& d = store();
  double first_ms = 0;
  size_t pieces = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    double first = -1;
    pieces = 0;
    lumadrift::TextParts rest;
    db::write_conversation_list_json(d, rest, [&](lumadrift::TextParts piece) {
      const int fd = lumadrift::shell::sealed_memory_file({}, piece, {});
      if (fd >= 0) ::close(fd);
      if (first < 0) first = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      ++pieces;
    });
    const int fd = lumadrift::shell::sealed_memory_file(lumadrift::shell::Responder::resolved_head(), rest, "}");
    if (fd < 0) state.SkipWithError("no memory file");
    ::close(fd);
    first_ms += first;
  }
  state.counters["first piece ms"] = first_ms / static_cast<double>(state.iterations());
  state.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(BM_ListingInPiecesIntoMemoryFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
