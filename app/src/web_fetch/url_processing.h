#pragma once
// The web pages of one turn: fetching the turn's addresses in parallel and storing each page
// (content-addressed under "fetch/", deduplicated by hash, linked to the user message), reading the
// stored pages of a message back, and putting pages into the model's view of the user's text.

#include <optional>
#include <string>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/events/event_emitter.h"
#include "app/src/models/attachment.h"
#include "app/src/storage/storage.h"
#include "platform/runtime/forward.h"

namespace lumadrift::app {

// A web page prepared as model input: its content, or why it could not be fetched.
struct FetchedWebResource {
  std::string url;
  std::optional<std::string> content;
  std::optional<std::string> error;
};

struct UrlFetchRequest {
  std::string conversation_id;
  std::string message_id;
  std::vector<std::string> user_urls;    // typed by the user: their own hosts may be local
  std::vector<std::string> search_urls;  // from a search result: public hosts only
  std::vector<std::string> reuse_fetch_result_ids;
  std::optional<std::string> search_result_id;
};

struct UrlFetchOutcome {
  std::vector<FetchedWebResource> resources;
  std::vector<models::FetchResult> stored;
};

// A cancelled token ends a slow page instead of waiting for it; without one every page runs to its end.
UrlFetchOutcome fetch_and_store_urls(const Database& db, const AppDirs& dirs, const EventEmitter& emit,
                                     const UrlFetchRequest& request, const runtime::CancellationToken& token);
UrlFetchOutcome fetch_and_store_urls(const Database& db, const AppDirs& dirs, const EventEmitter& emit,
                                     const UrlFetchRequest& request);

std::optional<FetchedWebResource> resource_from_fetch_result(const AppDirs& dirs, const models::FetchResult& result);
std::vector<FetchedWebResource> load_message_fetch_resources(const Database& db, const AppDirs& dirs,
                                                             const std::string& message_id);
std::string build_llm_content_with_attachments(const std::string& text, const std::vector<FetchedWebResource>& pages);

}  // namespace lumadrift::app
