#pragma once
// The auto-review commands as plain functions over their inputs, so the command handlers stay thin
// and the behaviour can be exercised without a window.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent-core/src/judgment/decision_log.h"
#include "app/src/models/record.h"

namespace lumadrift::app {

struct AppState;
class Database;
using nlohmann::json;

// How a stored decision shows in the conversation.
enum class AutoReviewMarkerKind { Allowed, Denied, Failed, JailDenied };
std::span<const std::string_view> enum_names(const AutoReviewMarkerKind*);

// The page reads these keys in camelCase.
struct AutoReviewMarker {
  std::string decision_id;
  std::optional<std::string> tool_call_id;
  AutoReviewMarkerKind kind = AutoReviewMarkerKind::Allowed;
  std::optional<std::string> risk_level;
  std::optional<std::string> user_authorization;
  std::optional<std::string> rationale;  // none for a review that failed
  std::optional<int64_t> duration_ms;    // none for a denial by the jail
  bool overridden = false;
};
const models::RecordSchema& record_schema(const AutoReviewMarker*);

// The action "run anyway" armed for the next attempt.
struct RunAnywayTicket {
  std::string tool_name;
  std::string subject;
  bool unsandboxed = false;
};
const models::RecordSchema& record_schema(const RunAnywayTicket*);

// Whether the reviewer judges a call ("judged") or the user is asked ("ask", with why).
enum class AutoReviewResolution { Judged, Ask };
std::span<const std::string_view> enum_names(const AutoReviewResolution*);

struct AutoReviewStatus {
  AutoReviewResolution resolution = AutoReviewResolution::Ask;
  std::optional<std::string> reason;
  std::optional<std::string> cause;
  std::string judge;
};
const models::RecordSchema& record_schema(const AutoReviewStatus*);

// The marker of a stored decision; none for outcomes the page does not mark (such as "cancelled").
std::optional<json> marker_from_record(const agent::judgment::DecisionRecord& record);
json list_auto_review_markers(const std::optional<agent::judgment::DecisionLog>& log,
                              const std::string& conversation_id);
json auto_review_run_anyway(const AppState& state, const std::optional<agent::judgment::DecisionLog>& log,
                            const std::string& conversation_id, const std::string& decision_id);
json get_auto_review_status(const Database& db, const std::optional<std::string>& model_db_id,
                            const std::optional<std::string>& conversation_id, bool recheck);

}  // namespace lumadrift::app
