#pragma once
// The provider rows: configured LLM services. Their API keys are kept at rest as secrets.h says
// (ciphertext under the master key, or only in this process's memory while no keychain works) and
// handed back in plain text. The store operations live in providers.cpp.

#include <optional>
#include <string>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/provider.h"

namespace lumadrift::app::db {

std::optional<models::Provider> get_provider(const Database& db, const std::string& id);
std::vector<models::Provider> list_providers(const Database& db);
models::Provider create_provider(const Database& db, const models::CreateProviderRequest& req);
models::Provider update_provider(const Database& db, const std::string& id, const models::CreateProviderRequest& req);
models::Provider update_provider_without_api_key(const Database& db, const std::string& id,
                                                 const models::CreateProviderRequest& req, const std::string& now,
                                                 bool enabled);
void delete_provider(const Database& db, const std::string& id);

}  // namespace lumadrift::app::db
