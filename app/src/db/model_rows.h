#pragma once
// The model rows of the configuration store: one per model a provider offers.

#include <optional>
#include <string>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/provider.h"

namespace lumadrift::app::db {

// get_model and list_all_models include tombstones.
models::Model create_model(const Database& db, const models::CreateModelRequest& req);
std::optional<models::Model> get_model(const Database& db, const std::string& id);
std::vector<models::Model> list_models(const Database& db);
std::vector<models::Model> list_all_models(const Database& db);
models::Model update_model(const Database& db, const std::string& id, const models::CreateModelRequest& req);
void delete_model(const Database& db, const std::string& id);

}  // namespace lumadrift::app::db
