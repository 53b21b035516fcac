#pragma once
// The start-up seeding pass (`db::seed_default_data`, seed.cpp) and its discovery of the models
// a local model server offers.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/db/database.h"

namespace lumadrift::app {

// The local model server every installation starts with.
inline constexpr std::string_view kLocalModelServerUrl = "http://127.0.0.1:11434";

struct SeedOptions {
  // Address stored for a newly seeded local provider, and asked when the found one has none.
  std::string local_server_url{kLocalModelServerUrl};
  // Discovery must not hold up start-up: an address that accepts and never answers gives up after
  // these (connect, then no byte for `read_timeout`, and the whole exchange at most `total_timeout`).
  std::chrono::milliseconds connect_timeout{2'000};
  std::chrono::milliseconds read_timeout{5'000};
  std::chrono::milliseconds total_timeout{8'000};
};

namespace seed {

// One model the local server reports.
struct DiscoveredModel {
  std::string id;                          // the name the server gave
  std::string name;                        // display name
  std::optional<std::string> description;  // "Size: 3.56 GB"
};

// Asks the server at `base_url` for its models ("/api/tags"), leaving out embedding and reranking
// models. Throws Error on a transport failure, an unreadable answer, or a status outside 200-299
// ("[HTTP {}] Failed to fetch Ollama models: {}").
std::vector<DiscoveredModel> discover_local_models(std::string_view base_url, const SeedOptions& options);

// True for embedding and reranking models, which cannot chat.
bool is_embedding_model(std::string_view model_id);

}  // namespace seed

}  // namespace lumadrift::app

namespace lumadrift::app::db {

// self user, local model server provider and its models, the
// default prompt library and the first-run permission mode. Idempotent.
void seed_default_data(const Database& db);

// The same pass with the local model server's address and time-outs chosen by the caller (tests).
void seed_default_data(const Database& db, const SeedOptions& options);

}  // namespace lumadrift::app::db
