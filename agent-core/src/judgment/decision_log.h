#pragma once
// The device-local log of automatic review decisions ("auto_review_decisions.db"): one row for every
// review and every sandbox block in automatic mode, so the interface can show markers beside tool
// calls and a run-anyway override can be noted against the decision it overrides. The newest 5,000
// rows are kept.
//
// Threads: every operation is synchronous and opens its own connection; run them on the blocking
// pool. Readers never create the file; a missing file or table reads as an empty log.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/src/judgment/engine.h"
#include "agent-core/src/permission/resolve.h"

namespace lumadrift::sqlite {
class Connection;
class Statement;
}  // namespace lumadrift::sqlite

namespace lumadrift::agent::judgment {

inline constexpr size_t kDecisionLogRows = 5000;

struct DecisionRecord {
  std::string id;
  int64_t created_at = 0;
  std::string conversation_id;
  std::optional<std::string> tool_call_id;
  std::string tool;
  std::string action;
  std::string source;
  std::optional<std::string> risk_level;
  std::optional<std::string> user_authorization;
  std::string outcome;
  std::string outcome_source;
  std::optional<std::string> rationale;
  int64_t duration_ms = 0;
  std::string model;
  std::string ruleset_version;
  std::optional<std::string> jail_delta;
  std::optional<int64_t> overridden_at;
  bool operator==(const DecisionRecord&) const = default;

  static DecisionRecord from_review(const std::string& conversation_id, const std::optional<std::string>& tool_call_id,
                                    const permission::JudgmentRequest& request, const Review& review,
                                    const std::optional<std::string>& escape_description);
  static DecisionRecord jail_denied(const std::string& conversation_id, const std::optional<std::string>& tool_call_id,
                                    const std::string& command, const std::string& description,
                                    const std::string& judge_label);
};

// The handle: the file's path. Copies are cheap and independent.
class DecisionLog {
 public:
  explicit DecisionLog(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

  // Inserts the record and prunes to the newest 5,000 rows in one transaction.
  void record(const DecisionRecord& record) const;
  // Ordered by created_at, then id.
  std::vector<DecisionRecord> list_for_conversation(const std::string& conversation_id) const;
  // Whether a row changed; false without creating anything when the file does not exist.
  bool mark_override(const std::string& decision_id) const;
  // The number of rows removed.
  int64_t forget_conversation(const std::string& conversation_id) const;

  std::unique_ptr<sqlite::Connection> open_read_write() const;
  // None when the file's metadata cannot be read (above all, when it does not exist).
  std::unique_ptr<sqlite::Connection> open_read_only() const;

 private:
  std::filesystem::path path_;
};

// One row of the 17 columns, in table order; a column of the wrong type throws.
DecisionRecord row_to_record(const sqlite::Statement& row);

}  // namespace lumadrift::agent::judgment
