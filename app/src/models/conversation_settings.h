#pragma once
// Per-conversation settings, their partial update, the sampling overrides and the two modes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/models/record.h"

namespace lumadrift::app::models {

// Per-conversation sampling values; every field is left out of the written object when absent
// (an empty record is "{}"). Also the stored text of the settings row.
struct ModelParameterOverrides {
  std::optional<double> temperature;
  std::optional<int64_t> max_tokens;
  std::optional<double> top_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
};
const RecordSchema& record_schema(const ModelParameterOverrides*);

// How a prompt slot is filled: "none", "existing" (a stored prompt), "custom" (own text).
enum class PromptMode { None, Existing, Custom };
std::span<const std::string_view> enum_names(const PromptMode*);

// The permission mode of the conversation's tool calls: "ask", "auto", "yolo".
enum class PermissionMode { Ask, Auto, Yolo };
std::span<const std::string_view> enum_names(const PermissionMode*);

struct ConversationSettings {
  std::string conversation_id;
  bool use_provider_defaults = true;
  bool use_custom_parameters = false;
  ModelParameterOverrides parameter_overrides;
  std::optional<int32_t> context_message_count;
  std::optional<std::string> selected_preset_id;
  PromptMode system_prompt_mode = PromptMode::None;
  std::optional<std::string> selected_system_prompt_id;
  std::optional<std::string> custom_system_prompt;
  PromptMode user_prompt_mode = PromptMode::None;
  std::optional<std::string> selected_user_prompt_id;
  std::optional<std::string> custom_user_prompt;
  std::vector<std::string> enabled_mcp_server_ids;
  std::vector<std::string> enabled_skill_ids;
  std::optional<std::string> working_directory;  // omitted when absent
  PermissionMode permission_mode = PermissionMode::Ask;
};
const RecordSchema& record_schema(const ConversationSettings*);

// A three-state field: nullopt = not given (keep), holding nullopt = cleared, holding a value = set.
template <typename T>
using Patch = std::optional<std::optional<T>>;

// A partial change: a field that is not given keeps the stored value. For the seven three-state
// fields JSON null means "cleared" (the stored value is removed); for the others it means "not given".
struct UpdateConversationSettingsRequest {
  std::optional<bool> use_provider_defaults;
  std::optional<bool> use_custom_parameters;
  std::optional<ModelParameterOverrides> parameter_overrides;
  Patch<int32_t> context_message_count;
  Patch<std::string> selected_preset_id;
  std::optional<PromptMode> system_prompt_mode;
  Patch<std::string> selected_system_prompt_id;
  Patch<std::string> custom_system_prompt;
  std::optional<PromptMode> user_prompt_mode;
  Patch<std::string> selected_user_prompt_id;
  Patch<std::string> custom_user_prompt;
  std::optional<std::vector<std::string>> enabled_mcp_server_ids;
  std::optional<std::vector<std::string>> enabled_skill_ids;
  Patch<std::string> working_directory;
  std::optional<PermissionMode> permission_mode;
};
const RecordSchema& record_schema(const UpdateConversationSettingsRequest*);

}  // namespace lumadrift::app::models
