#pragma once
// The auto-review commands as plain functions over their inputs, so the command handlers stay thin
// and the behaviour can be exercised without a window.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent-core/src/judgment/decision_log.h"

namespace lumadrift::app {

struct AppState;
class Database;
using nlohmann::json;

// The marker of a stored decision; none for outcomes the page does not mark (such as "cancelled").
std::optional<json> marker_from_record(const agent::judgment::DecisionRecord& record);
json list_auto_review_markers(const std::optional<agent::judgment::DecisionLog>& log,
                              const std::string& conversation_id);
json auto_review_run_anyway(const AppState& state, const std::optional<agent::judgment::DecisionLog>& log,
                            const std::string& conversation_id, const std::string& decision_id);
json get_auto_review_status(const Database& db, const std::optional<std::string>& model_db_id,
                            const std::optional<std::string>& conversation_id, bool recheck);

}  // namespace lumadrift::app
