#pragma once
// Builds the benchmark database of the conversation store: 10,000 conversations holding 500,000
// messages in a temporary folder. One conversation carries a single 2,000-message branch; the others
// share the rest as short branched trees. Message texts are drawn from a synthetic vocabulary with a
// Zipf-like word frequency, so that full-text queries meet realistic posting-list lengths.
//
// The rows are written in one transaction with prepared statements, without index rows; the
// full-text rebuild (`db::backfill_fts`) fills the index afterwards.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "app/src/db/database.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::bench {

struct StoreDataOptions {
  int conversations = 10'000;
  int messages = 500'000;
  int deep_branch = 2'000;
  int vocabulary = 20'000;
  uint32_t seed = 42;
  // Where the store is written; empty: a fresh temporary folder, removed with the object. A given
  // folder belongs to the caller and stays.
  std::filesystem::path folder;
};

class StoreData {
 public:
  explicit StoreData(const StoreDataOptions& options = {})
      : folder_(options.folder.empty()
                    ? std::filesystem::temp_directory_path() / fmt::format("ld_store_bench_{}", ::getpid())
                    : options.folder),
        owned_(options.folder.empty()) {
    if (owned_) std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    db_.emplace(app::Database::open((folder_ / "data.db").string()));
    words_ = make_vocabulary(options.vocabulary);
    generate(options);
  }
  // LUMADRIFT_BENCH_KEEP_DB=1 leaves the files behind for inspection (the folder is printed).
  ~StoreData() {
    db_.reset();
    if (!owned_) return;
    if (const char* keep = std::getenv("LUMADRIFT_BENCH_KEEP_DB"); keep && std::string(keep) == "1") {
      fmt::print(stderr, "benchmark database kept in {}\n", folder_.string());
      return;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  StoreData(const StoreData&) = delete;
  StoreData& operator=(const StoreData&) = delete;

  const app::Database& db() const { return *db_; }
  const std::string& deep_conversation() const { return deep_conversation_; }
  const std::string& small_conversation() const { return small_conversation_; }
  // The word of a given frequency rank (0 = most frequent).
  const std::string& word(size_t rank) const { return words_.at(rank); }
  size_t vocabulary_size() const { return words_.size(); }

 private:
  static std::vector<std::string> make_vocabulary(int n) {
    static const char* const kOnsets[] = {"b", "c", "d", "f", "g", "h",  "k",  "l",  "m",  "n",  "p",  "r",
                                          "s", "t", "v", "w", "z", "br", "ch", "st", "tr", "sh", "pl", "gr"};
    static const char* const kVowels[] = {"a", "e", "i", "o", "u", "ai", "ou", "ea"};
    std::mt19937 rng(7);
    std::vector<std::string> words;
    words.reserve(n);
    while (static_cast<int>(words.size()) < n) {
      const int syllables = 1 + static_cast<int>(rng() % 3) + (words.size() > 200 ? 1 : 0);
      std::string w;
      for (int s = 0; s < syllables; ++s) {
        w += kOnsets[rng() % std::size(kOnsets)];
        w += kVowels[rng() % std::size(kVowels)];
      }
      w += std::to_string(words.size() % 97);  // keeps the words distinct
      words.push_back(std::move(w));
    }
    return words;
  }

  // A text of 10 to 70 words over two to four lines, words drawn with probability ~ 1 / rank.
  std::string text(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int n = 10 + static_cast<int>(rng() % 61);
    std::string out;
    for (int i = 0; i < n; ++i) {
      // Inverse of the continuous 1/x distribution over [1, V].
      const double r = std::exp(u(rng) * std::log(static_cast<double>(words_.size())));
      const size_t rank = std::min(words_.size() - 1, static_cast<size_t>(r) - 1);
      if (i > 0) out += (i % 20 == 0) ? ".\n" : (i % 7 == 0 ? ", " : " ");
      out += words_[rank];
    }
    out += '.';
    return out;
  }

  void generate(const StoreDataOptions& o) {
    std::mt19937 rng(o.seed);
    auto c = db_->main().acquire();
    sqlite::Transaction tx(*c, sqlite::Transaction::Mode::Immediate);
    auto conv = c->prepare(
        "INSERT INTO conversations (id, title, active_message_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?)");
    auto msg = c->prepare(
        "INSERT INTO messages (id, conversation_id, parent_id, sender_type, content, created_at, updated_at) VALUES "
        "(?, ?, ?, ?, ?, ?, ?)");
    // Strictly increasing times, 10 ms apart, from the start of 2025.
    const SystemTime start{std::chrono::seconds(1'735'689'600)};
    int64_t clock = 0;
    const auto stamp = [&] { return format_rfc3339(start + std::chrono::milliseconds(10 * ++clock)); };

    const int rest = o.messages - o.deep_branch;
    const int per_conversation = rest / (o.conversations - 1);
    int remaining = rest;
    for (int i = 0; i < o.conversations; ++i) {
      const std::string cid = uuid_v7();
      const bool deep = i == 0;
      int count = deep ? o.deep_branch : (i == o.conversations - 1 ? remaining : per_conversation);
      if (!deep) remaining -= count;
      // Rows first, then the conversation with its leaf (no foreign key from the leaf column).
      std::vector<std::string> ids;
      ids.reserve(count);
      std::string leaf;
      for (int k = 0; k < count; ++k) {
        const std::string id = uuid_v7();
        std::optional<std::string> parent;
        if (k > 0) {
          // Mostly a chain; every tenth message of a small conversation starts a sibling branch.
          parent = (!deep && k % 10 == 0 && k >= 2) ? ids[k - 2] : ids[k - 1];
        }
        const std::string t = stamp();
        if (k == 0) {
          conv.bind_all(cid, fmt::format("Conversation {} about {}", i, words_[rng() % 500]), sqlite::null, t, t);
          conv.execute();
        }
        msg.bind_all(id, cid, parent, k % 2 == 0 ? "user" : "assistant", text(rng), t, t);
        msg.execute();
        ids.push_back(id);
        leaf = id;
      }
      c->execute("UPDATE conversations SET active_message_id = ?, updated_at = ? WHERE id = ?", leaf, stamp(), cid);
      if (deep) deep_conversation_ = cid;
      if (i == 1) small_conversation_ = cid;
    }
    tx.commit();
  }

  std::filesystem::path folder_;
  bool owned_;
  std::optional<app::Database> db_;
  std::vector<std::string> words_;
  std::string deep_conversation_;
  std::string small_conversation_;
};

}  // namespace lumadrift::bench
