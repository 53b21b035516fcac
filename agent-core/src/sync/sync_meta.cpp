/*
 * Keeps the version marks in the `meta` table and turns two version texts into a plan. Both
 * planners compare counters first and look at the id only when the counters are equal. When the
 * local counter is higher, they ask plan_lower_counter, which relies on the
 * "sync_last_merged_remote" mark. The watermark stands apart: it reads the synced tables and no
 * version mark.
 */
#include "agent-core/src/sync/sync_meta.h"

#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "platform/base/blake3.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::agent::sync {

namespace {
// Millisecond stamps of today, near 1.7e12, would overflow SQLite's 64-bit SUM after about five
// million rows; reduced by this modulus first, about nine billion rows fit.
constexpr int64_t kWatermarkModulus = 1000000007;

// The cut is at the first colon, so an id may hold further colons. The result points into
// `version` and must not outlive it.
std::string_view id_part(std::string_view version) {
  const size_t colon = version.find(':');
  return colon == std::string_view::npos ? std::string_view() : version.substr(colon + 1);
}
}  // namespace

std::optional<std::string> get_meta(sqlite::Connection& conn, std::string_view key) {
  auto st = conn.prepare("SELECT value FROM meta WHERE key = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  return st.get<std::string>(0);
}

void set_meta(sqlite::Connection& conn, std::string_view key, std::string_view value) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::string stamp =
      since_epoch.count() < 0
          ? std::string("unknown")
          : fmt::format("unix:{}", std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  // ON CONFLICT(key) needs a unique index or primary key on `key`; without one SQLite rejects the
  // statement.
  auto st = conn.prepare(
      "INSERT INTO meta(key, value, updated_at) VALUES(?1, ?2, ?3)\n"
      "         ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
  st.bind_all(key, value, stamp);
  st.execute();
}

// Malformed text counts as 0, so a remote version that does not parse can never be planned as
// ahead.
uint64_t counter_of(std::string_view version) {
  std::string_view head = version.substr(0, version.find(':'));
  if (!head.empty() && head.front() == '+') head.remove_prefix(1);
  if (head.empty()) return 0;
  for (char c : head) {
    if (c < '0' || c > '9') return 0;
  }
  uint64_t value = 0;
  // Only digits are left here, so the remaining failure is overflow: 18446744073709551616 (2^64)
  // gives 0.
  auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), value);
  if (ec != std::errc() || end != head.data() + head.size()) return 0;
  return value;
}

std::string hash_version_id(std::string_view version) {
  return fmt::format("{}:{}", counter_of(version), blake3_hex(id_part(version)));
}

std::string row_watermark(sqlite::Connection& conn, std::span<const SyncTable> tables) {
  int64_t total = 0;
  int64_t hash = 0;
  for (const SyncTable& t : tables) {
    try {
      // 2440587.5 is the Julian day of the Unix epoch, so '1970-01-01T00:00:01Z' becomes 1000. A
      // missing or unreadable date adds 0, yet its row is still counted.
      auto st = conn.prepare(fmt::format(
          "SELECT COUNT(*), COALESCE(SUM( COALESCE(CAST(ROUND((julianday(updated_at) - 2440587.5) * 86400000.0) AS "
          "INTEGER), 0) % {}), 0) FROM {} WHERE deleted_at IS NULL",
          kWatermarkModulus, t.name));
      if (!st.step()) continue;
      const int64_t count = st.get<int64_t>(0);
      const int64_t sum = st.get<int64_t>(1);
      total += count < 0 ? 0 : count;
      // Dates before 1970 make the sum negative and % keeps the sign; -1000 becomes 999999007.
      const int64_t remainder = ((sum % kWatermarkModulus) + kWatermarkModulus) % kWatermarkModulus;
      hash = (hash + remainder) % kWatermarkModulus;
    } catch (const std::exception&) {
      // A table this database lacks adds nothing to either sum.
    }
  }
  return fmt::format("{}:{}", total, hash);
}

std::string_view to_string(SyncPlan plan) {
  switch (plan) {
    case SyncPlan::UpToDate: return "UpToDate";
    case SyncPlan::RemoteAhead: return "RemoteAhead";
    case SyncPlan::Diverged: return "Diverged";
  }
  return "?";
}

// The comparison is on exact text, so the mark must be in the form the caller passes: plain from
// plan_sync, hashed from plan_sync_hashed.
SyncPlan plan_lower_counter(sqlite::Connection& local, std::string_view remote_version) {
  const auto last = get_meta(local, "sync_last_merged_remote");
  return last && *last == remote_version ? SyncPlan::UpToDate : SyncPlan::Diverged;
}

SyncPlan plan_sync(sqlite::Connection& local, sqlite::Connection& remote) {
  const std::string l = get_meta(local, "sync_version").value_or(std::string(kNoVersion));
  const std::string r = get_meta(remote, "sync_version").value_or(std::string(kNoVersion));
  // Must come before the counter checks, which would call two identical versions diverged. Two
  // databases without a version also end here.
  if (l == r) return SyncPlan::UpToDate;
  const uint64_t cl = counter_of(l);
  const uint64_t cr = counter_of(r);
  if (cl < cr) return SyncPlan::RemoteAhead;
  if (cl == cr) return SyncPlan::Diverged;
  return plan_lower_counter(local, r);
}

SyncPlan plan_sync_hashed(sqlite::Connection& local, std::string_view hashed_version) {
  const std::string l = get_meta(local, "sync_version").value_or(std::string(kNoVersion));
  const uint64_t cl = counter_of(l);
  const uint64_t ch = counter_of(hashed_version);
  // The hash cannot be turned back into an id, so the local id is hashed for the comparison.
  if (cl == ch) return id_part(hashed_version) == blake3_hex(id_part(l)) ? SyncPlan::UpToDate : SyncPlan::Diverged;
  if (cl < ch) return SyncPlan::RemoteAhead;
  return plan_lower_counter(local, hashed_version);
}

}  // namespace lumadrift::agent::sync
