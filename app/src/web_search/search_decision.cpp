/*
 * Decides whether a turn needs a web search, runs it and hands back what the turn should use. A
 * decision, made by a small model or taken as yes when the main model can fetch pages, is stored;
 * its query then goes to the search providers, and the hits are stored and returned either as
 * rendered text or as addresses. Failures of the decision call, the search and the storing are
 * logged, so the turn goes on with what it has.
 */
#include "app/src/web_search/search_decision.h"

#include <nlohmann/json.hpp>

#include "app/src/agent/call_provider.h"
#include "app/src/db/settings.h"
#include "app/src/db/steps.h"
#include "app/src/db/web_context.h"
#include "app/src/model_catalog/aux_models.h"
#include "app/src/web_fetch/fetch_settings.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/base/time.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

using nlohmann::json;

constexpr size_t kTurnSearchResults = 5;

// The key names here must match those ask_model reads; a renamed key would silently fall back to
// its default.
constexpr std::string_view kDecisionPrompt =
    "You decide whether answering the user's message needs a web search for current or specific "
    "information. Reply with one JSON object and nothing else: {\"need_search\": true or false, "
    "\"search_query\": \"the query to search for, in the language of the message\", \"reasoning\": "
    "\"one short sentence\"}.";

struct Decision {
  bool needed = false;
  std::string query;
  std::string reasoning;
};

// Sends only the prompt and the user's text, without earlier messages. Throws when the call fails
// or the reply holds no usable JSON; process_search_decision takes that as no search.
Decision ask_model(const Database& db, const SearchDecisionRequest& request, const runtime::CancellationToken& token) {
  const chat::AuxModel model =
      chat::resolve_aux_tiny(db, chat::ConversationModel{request.route, chat::VisionSupport::Unknown});
  LD_LOG_INFO("🤔 [search_decision] Asking AI if search is needed for: {}", request.user_text);
  std::vector<ChatMessage> messages{ChatMessage{.role = "system", .content = std::string(kDecisionPrompt)},
                                    ChatMessage{.role = "user", .content = request.user_text}};
  const ChatResponse reply = call_provider(model, std::move(messages), CallLimits{.cancel = token});
  LD_LOG_INFO("📝 [search_decision] AI response: {}", reply.content);
  // Cuts from the first to the last brace, so words around the object do no harm. For the reply
  // Sure: {"need_search": false} ok, open is 6, close is 27 and 22 characters are parsed.
  const size_t open = reply.content.find('{');
  const size_t close = reply.content.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open)
    throw Error("the decision model did not answer with JSON");
  const json answer = parse_json(std::string_view(reply.content).substr(open, close - open + 1));
  Decision d;
  // A missing key reads as false, so an incomplete answer means no search.
  d.needed = answer.value("need_search", false);
  d.query = answer.value("search_query", "");
  d.reasoning = answer.value("reasoning", "");
  // A yes without a query would search for nothing; keywords from the user's own text stand in.
  if (d.needed && d.query.empty()) d.query = agent::web::extract_search_keywords(request.user_text);
  return d;
}

}  // namespace

std::string render_serp_context(const agent::web::WebSearchResponse& response) {
  return agent::web::render_search_results(response);
}

SearchOutcome process_search_decision(const Database& db, const EventEmitter& emit,
                                      const SearchDecisionRequest& request, const runtime::CancellationToken& token) {
  SearchOutcome outcome;
  const json ids{{"conversation_id", request.conversation_id}, {"message_id", request.message_id}};
  LD_LOG_INFO("🔍 [search] Web search enabled (model_can_fetch={})", request.model_can_fetch);
  emit("search-decision-started", ids);

  Decision decision;
  if (request.model_can_fetch) {
    // No model is asked here: the search runs in any case, with the user's text unchanged as the
    // query.
    decision = Decision{true, request.user_text, "The model reads the pages it needs itself."};
  } else {
    try {
      decision = ask_model(db, request, token);
    } catch (const std::exception& e) {
      LD_LOG_WARN("⚠️ [search] Search decision failed, skipping search: {}", e.what());
      // Closes the started event on this path too; a listener would otherwise see a decision that
      // never ends.
      emit("search-decision-complete", ids);
      return outcome;
    }
  }
  // The row is only a record: when storing it fails, the search still runs on the decision in
  // memory.
  try {
    const auto stored = db::create_search_decision(
        db, models::CreateSearchDecisionRequest{.message_id = request.message_id,
                                                .reasoning = decision.reasoning,
                                                .search_needed = decision.needed,
                                                .search_query =
                                                    decision.needed ? std::optional(decision.query) : std::nullopt});
    LD_LOG_INFO("📝 [search] Created search decision: {}", stored.id);
    emit("attachment-update", ids);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("❌ [search] Failed to create search decision: {}", e.what());
  }
  emit("search-decision-complete", ids);
  if (!decision.needed) return outcome;

  const agent::web::SearchProvider provider = db::get_search_provider(db);
  LD_LOG_INFO("🔍 [search] Using search provider: {}", agent::web::search_provider_id(provider));
  agent::web::WebSearchResponse response;
  try {
    response =
        agent::web::search_with_fallback(provider, decision.query, kTurnSearchResults, app_fetch_environment(), token);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("❌ [search] Search failed on every provider: {}", e.what());
    return outcome;
  }
  LD_LOG_INFO("✅ [search] Search completed via {}, found {} results", response.provider, response.results.size());
  try {
    const models::SearchResult stored = db::create_search_result(
        db, models::CreateSearchResultRequest{.message_id = request.message_id,
                                              .query = response.query,
                                              .engine = response.provider,
                                              .total_results = static_cast<int64_t>(response.results.size()),
                                              .display_order = 0,
                                              .searched_at = now_rfc3339()});
    std::vector<models::SearchResultItem> items;
    for (const auto& hit : response.results) items.push_back({hit.title, hit.url, hit.snippet});
    db::update_search_result_items(db, stored.id, items);
    // Set only after the items are saved, so a failure halfway leaves it unset and no page refers
    // to an incomplete search.
    outcome.search_result_id = stored.id;
    emit("search-completed", json{{"conversation_id", request.conversation_id},
                                  {"message_id", request.message_id},
                                  {"search_result_id", stored.id}});
    emit("attachment-update", ids);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("❌ [search] Failed to store search results: {}", e.what());
  }
  // Outside the try above, so hits reach the turn even if they could not be stored. A model that
  // can fetch gets the list as text and picks for itself; otherwise all addresses are returned for
  // the turn to fetch.
  if (request.model_can_fetch) {
    outcome.context = render_serp_context(response);
  } else {
    for (const auto& hit : response.results) outcome.urls.push_back(hit.url);
  }
  return outcome;
}

}  // namespace lumadrift::app
