#pragma once
// The web search of a turn: whether to search (at once for a model that can fetch pages itself,
// else as the auxiliary small model decides), the search on the configured engine with fallback,
// and what the turn takes from it: the result addresses to fetch, or, for a model that fetches
// pages itself, the results as context so that it reads only the pages it needs.

#include <optional>
#include <string>
#include <vector>

#include "agent-core/src/web_search/web_search.h"
#include "app/src/db/database.h"
#include "app/src/events/event_emitter.h"
#include "app/src/model_catalog/model_route.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::app {

struct SearchDecisionRequest {
  std::string conversation_id;
  std::string message_id;
  std::string user_text;
  ModelRoute route;  // the conversation's model
  bool model_can_fetch = false;
};

struct SearchOutcome {
  std::vector<std::string> urls;
  std::optional<std::string> search_result_id;
  std::optional<std::string> context;
};

// Never fails: every failure is logged and leaves the outcome (partly) empty.
SearchOutcome process_search_decision(const Database& db, const EventEmitter& emit,
                                      const SearchDecisionRequest& request,
                                      const runtime::CancellationToken& token = {});

// A header line with the query, the engine and the number of results, then one numbered entry per
// result with its title, address and snippet.
std::string render_serp_context(const agent::web::WebSearchResponse& response);

}  // namespace lumadrift::app
