#pragma once
// A real database in a temporary folder with helpers for the rows a turn reads: providers, models,
// assistants, the self user, settings and messages.

#include <optional>
#include <string>
#include <vector>

#include "app/src/db/assistants.h"
#include "app/src/db/model_rows.h"
#include "app/src/db/providers.h"
#include "app/src/db/testing/store_fixture.h"
#include "app/src/db/users.h"
#include "platform/log/logger.h"

namespace lumadrift::app::testing {

class TurnFixture : public StoreTest {
 protected:
  std::string provider(std::string type = "openai", bool enabled = true, std::optional<std::string> key = "sk-test") {
    models::CreateProviderRequest p;
    p.name = type + " provider";
    p.provider_type = std::move(type);
    p.api_key = std::move(key);
    p.is_enabled = enabled;
    return db::create_provider(db, p).id;
  }
  std::string model(const std::string& provider_id, std::string model_id, const std::string& name = "") {
    models::CreateModelRequest m;
    m.name = name.empty() ? model_id : name;
    m.provider_id = provider_id;
    m.model_id = std::move(model_id);
    return db::create_model(db, m).id;
  }
  std::string assistant(std::string name, const std::string& model_row_id) {
    models::CreateAssistantRequest a;
    a.name = std::move(name);
    a.model_id = model_row_id;
    return db::create_assistant(db, a).id;
  }
  std::string self_user(std::string display_name = "Me") {
    models::CreateUserRequest u;
    u.username = "me";
    u.display_name = std::move(display_name);
    auto id = db::create_user(db, u).id;
    exec("UPDATE users SET is_self = 1 WHERE id = ?", id);
    return id;
  }
  // Kept out of line: the settings header and the agent settings header cannot meet in one file.
  void setting(const std::string& key, const std::string& value);

  // Messages logged since the fixture was made.
  std::vector<std::string> logged() const {
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) out.push_back(line.message);
    return out;
  }
  bool logged(std::string_view text) const {
    for (const auto& line : capture.lines())
      if (line.message == text) return true;
    return false;
  }

  log::LogCapture capture;
};

}  // namespace lumadrift::app::testing
