#pragma once
// Assistants: configured personas with a model, an optional preset, and tool and skill links.

#include <optional>
#include <string>
#include <vector>

#include "app/src/models/provider.h"
#include "app/src/models/record.h"

namespace lumadrift::app::models {

struct Assistant {
  std::string id;
  std::string name;
  std::optional<std::string> role;
  std::optional<std::string> description;
  std::string system_prompt;
  std::optional<std::string> user_prompt;
  std::string model_id;
  std::optional<std::string> model_parameter_preset_id;
  std::optional<ModelParameterPreset> preset;  // left out entirely when absent
  std::vector<std::string> tool_ids;           // oldest link first
  std::vector<std::string> skill_ids;
  std::string avatar_type = "text";
  std::optional<std::string> avatar_bg;
  std::optional<std::string> avatar_text;
  std::optional<std::string> avatar_image_path;
  std::optional<std::string> avatar_image_url;
  std::optional<std::string> group_name;
  bool is_starred = false;
  std::string created_at;
  std::string updated_at;
};
const RecordSchema& record_schema(const Assistant*);

// Creates an assistant or rewrites one whole; an absent tool or skill list leaves those links alone.
struct CreateAssistantRequest {
  std::string name;
  std::optional<std::string> role;
  std::optional<std::string> description;
  std::string system_prompt;
  std::optional<std::string> user_prompt;
  std::string model_id;
  std::optional<std::string> model_parameter_preset_id;
  std::optional<std::vector<std::string>> tool_ids;
  std::optional<std::vector<std::string>> skill_ids;
  std::optional<std::string> avatar_type;
  std::optional<std::string> avatar_bg;
  std::optional<std::string> avatar_text;
  std::optional<std::string> avatar_image_path;
  std::optional<std::string> avatar_image_url;
  std::optional<std::string> group_name;
  std::optional<bool> is_starred;
};
const RecordSchema& record_schema(const CreateAssistantRequest*);

}  // namespace lumadrift::app::models
