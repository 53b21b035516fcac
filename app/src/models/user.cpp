/*
 * Gives the stored user and the request that creates one their tables of key names. The overloads
 * differ just in pointer type and never look at the pointer. A member added to either struct in
 * the header stays unknown to its schema until it gets a line here.
 */
#include "app/src/models/user.h"

namespace lumadrift::app::models {

const RecordSchema& record_schema(const User*) {
  using R = User;
  // Built on the first call and kept until exit, so callers may hold on to the returned reference.
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::username>("username"),
      field<&R::display_name>("display_name"),
      field<&R::email>("email"),
      field<&R::avatar_type>("avatar_type"),
      field<&R::avatar_bg>("avatar_bg"),
      field<&R::avatar_text>("avatar_text"),
      field<&R::avatar_image_path>("avatar_image_path"),
      field<&R::avatar_image_url>("avatar_image_url"),
      field<&R::is_self>("is_self"),
      field<&R::status>("status"),
      field<&R::last_seen_at>("last_seen_at"),
      field<&R::created_at>("created_at"),
      field<&R::updated_at>("updated_at"),
  };
  static const RecordSchema schema{"User", fields};
  return schema;
}

const RecordSchema& record_schema(const CreateUserRequest*) {
  using R = CreateUserRequest;
  // No id, status, last_seen_at or timestamps here: CreateUserRequest has no such members, so its
  // schema cannot carry them.
  static const FieldDef fields[] = {
      field<&R::username>("username"),
      field<&R::display_name>("display_name"),
      field<&R::email>("email"),
      field<&R::avatar_type>("avatar_type"),
      field<&R::avatar_bg>("avatar_bg"),
      field<&R::avatar_text>("avatar_text"),
      field<&R::avatar_image_path>("avatar_image_path"),
      field<&R::avatar_image_url>("avatar_image_url"),
      field<&R::is_self>("is_self"),
  };
  static const RecordSchema schema{"CreateUserRequest", fields};
  return schema;
}

}  // namespace lumadrift::app::models
