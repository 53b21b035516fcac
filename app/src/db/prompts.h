/*
 * Offers the calls that store and read prompts, where writes that return a prompt give the row as
 * read back, and reads pass over deleted ones.
 */
#pragma once
// The prompt library: saved prompts with a category and a star.

#include <optional>
#include <string>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/prompt.h"

namespace lumadrift::app::db {

models::Prompt create_prompt(const Database& db, const models::CreatePromptRequest& req);
std::optional<models::Prompt> get_prompt(const Database& db, const std::string& id);
std::vector<models::Prompt> list_prompts(const Database& db);
std::vector<models::Prompt> list_prompts_by_category(const Database& db, const std::string& category);
models::Prompt update_prompt(const Database& db, const std::string& id, const models::CreatePromptRequest& req);
models::Prompt toggle_prompt_star(const Database& db, const std::string& id);
// Does not report whether a prompt was found, whereas update and toggle throw.
void delete_prompt(const Database& db, const std::string& id);

}  // namespace lumadrift::app::db
