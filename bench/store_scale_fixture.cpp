// The helper of bench/store_scale.sh: lays the bench store (10,000 conversations, 500,000 messages,
// full-text index built) into a data folder once, and times the store's own queries that the bridge
// figures are compared with.
//   store_scale_fixture format               the store's format; a kept folder of another format is rebuilt
//   store_scale_fixture build <folder>       writes <folder>/data.db, words.json and the format stamp
//   store_scale_fixture list <folder>        median time of the conversation listing query, in ms
//   store_scale_fixture unmark <folder>      forgets that the full-text index was built, as in a store
//                                            of an older version: the next start rebuilds it
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/src/db/conversations.h"
#include "app/src/db/fts.h"
#include "app/src/db/schema/schema.h"
#include "bench/conversation_store_data.h"

namespace {

namespace fs = std::filesystem;
namespace db = lumadrift::app::db;

// Raised whenever the generated rows change; the schema version is part of the stamp as well.
constexpr int kFixtureFormat = 2;

std::string format_stamp() { return fmt::format("{}/{}", kFixtureFormat, lumadrift::app::kSchemaVersion); }

double millis_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int build(const fs::path& folder) {
  const auto t0 = std::chrono::steady_clock::now();
  lumadrift::bench::StoreDataOptions options;
  options.folder = folder;
  lumadrift::bench::StoreData data(options);
  db::backfill_fts(data.db());
  // The search figures ask for the most frequent word, the second one, and the rarest one drawn (the
  // last word of the vocabulary is never drawn).
  std::ofstream(folder / "words.json") << fmt::format(R"({{"frequent":"{}","second":"{}","rarest":"{}"}})",
                                                      data.word(0), data.word(1), data.word(data.vocabulary_size() - 2))
                                       << '\n';
  // The stamp last: a build cut short leaves no stamp and is redone.
  std::ofstream(folder / "store-format") << format_stamp() << '\n';
  std::fprintf(stderr, "store_scale: bench store built in %.0f ms\n", millis_since(t0));
  return 0;
}

int list(const fs::path& folder) {
  const auto store = lumadrift::app::Database::open((folder / "data.db").string());
  std::vector<double> times;
  size_t n = 0;
  for (int i = 0; i < 7; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    n = db::list_conversations(store).size();
    times.push_back(millis_since(t0));
  }
  std::sort(times.begin(), times.end());
  std::printf("{\"count\":%zu,\"median\":%.3f}\n", n, times[3]);
  return 0;
}

int unmark(const fs::path& folder) {
  const auto store = lumadrift::app::Database::open((folder / "data.db").string());
  store.main().execute("DELETE FROM settings WHERE key = ?", lumadrift::app::kFtsBackfilledKey);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  try {
    if (command == "format" && argc == 2) {
      std::printf("%s\n", format_stamp().c_str());
      return 0;
    }
    if (command == "build" && argc == 3) return build(argv[2]);
    if (command == "list" && argc == 3) return list(argv[2]);
    if (command == "unmark" && argc == 3) return unmark(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "store_scale_fixture: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: store_scale_fixture format | build <folder> | list <folder> | unmark <folder>\n");
  return 2;
}
