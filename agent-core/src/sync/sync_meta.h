#pragma once
// The sync engine's facts about a database, kept in its `meta` table, and the planning that compares
// a local version text with a remote one.
//
// Version text: a decimal counter, ":", the publishing device's id ("7:0190..."). "0:local" marks a
// database that never published, "0:none" an absent version during planning. Artifact headers carry
// the hashed form, the counter and the BLAKE3 hex of the id, so the device id never travels in the
// clear. The row watermark ("{live rows}:{hash}") tells whether rows changed since the last publish.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent-core/src/sync/sync_table.h"

namespace lumadrift::sqlite {
class Connection;
}

namespace lumadrift::agent::sync {

inline constexpr std::string_view kLocalVersion = "0:local";
inline constexpr std::string_view kNoVersion = "0:none";

std::optional<std::string> get_meta(sqlite::Connection& conn, std::string_view key);
// Upserts the key; the time stamp is "unix:{seconds}".
void set_meta(sqlite::Connection& conn, std::string_view key, std::string_view value);

// The counter before the first ":" (an optional "+", digits, no overflow); 0 otherwise.
uint64_t counter_of(std::string_view version);
// "{counter}:{blake3 hex of the id}".
std::string hash_version_id(std::string_view version);

// Live rows over the registry and the sum of their updated_at in milliseconds modulo 1,000,000,007.
// A table that cannot be read contributes nothing; never throws.
std::string row_watermark(sqlite::Connection& conn, std::span<const SyncTable> tables);

enum class SyncPlan { UpToDate, RemoteAhead, Diverged };
std::string_view to_string(SyncPlan plan);

// Both versions read from meta tables (unencrypted mode).
SyncPlan plan_sync(sqlite::Connection& local, sqlite::Connection& remote);
// Against the hashed version text of an artifact header (encrypted mode).
SyncPlan plan_sync_hashed(sqlite::Connection& local, std::string_view hashed_version);
// The local counter is ahead: up to date only when the given remote text is the one last merged.
SyncPlan plan_lower_counter(sqlite::Connection& local, std::string_view remote_version);

}  // namespace lumadrift::agent::sync
