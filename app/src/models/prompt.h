/*
 * Declares a prompt as it is stored and the smaller record from which one is created, each with
 * its field table.
 */
#pragma once
// Prompts of the user's library.

#include <optional>
#include <string>

#include "app/src/models/record.h"

namespace lumadrift::app::models {

struct Prompt {
  std::string id;
  std::string name;
  std::string content;
  std::optional<std::string> description;
  std::optional<std::string> category;
  bool is_system = false;
  bool is_starred = false;
  std::string created_at;
  std::string updated_at;
};
const RecordSchema& record_schema(const Prompt*);

// Holds just what a caller may choose; members of Prompt such as id and created_at have no
// counterpart here.
struct CreatePromptRequest {
  std::string name;
  std::string content;
  std::optional<std::string> description;
  std::optional<std::string> category;
  std::optional<bool> is_system;  // absent: false
};
const RecordSchema& record_schema(const CreatePromptRequest*);

}  // namespace lumadrift::app::models
