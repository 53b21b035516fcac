/*
 * Declares a user as stored and the request that creates one, each with a schema overload chosen
 * by pointer type. The request keeps avatar_type and is_self optional, so an absent value can be
 * told from a given one, while User holds plain values with defaults.
 */
#pragma once
// Users; the one with is_self is the local user of this installation.

#include <optional>
#include <string>

#include "app/src/models/record.h"

namespace lumadrift::app::models {

struct User {
  std::string id;
  std::string username;
  std::string display_name;
  std::optional<std::string> email;
  // Same value that an absent avatar_type in CreateUserRequest stands for; change both together.
  std::string avatar_type = "text";
  std::optional<std::string> avatar_bg;
  std::optional<std::string> avatar_text;
  std::optional<std::string> avatar_image_path;
  std::optional<std::string> avatar_image_url;
  bool is_self = false;
  std::string status = "active";
  std::optional<std::string> last_seen_at;
  std::string created_at;
  std::string updated_at;
};
const RecordSchema& record_schema(const User*);

struct CreateUserRequest {
  std::string username;
  std::string display_name;
  std::optional<std::string> email;
  std::optional<std::string> avatar_type;  // absent: "text"
  std::optional<std::string> avatar_bg;
  std::optional<std::string> avatar_text;
  std::optional<std::string> avatar_image_path;
  std::optional<std::string> avatar_image_url;
  std::optional<bool> is_self;  // absent: false
};
const RecordSchema& record_schema(const CreateUserRequest*);

}  // namespace lumadrift::app::models
