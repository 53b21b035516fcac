#include "app/src/models/permission_request.h"

namespace lumadrift::app::models {

const RecordSchema& record_schema(const SandboxEscalationCard*) {
  using R = SandboxEscalationCard;
  static const FieldDef fields[] = {
      field<&R::retry_option>("retry_option"),
      field<&R::network_option>("network_option"),
      field<&R::approved>("approved"),
  };
  static const RecordSchema schema{"SandboxEscalationCard", fields};
  return schema;
}

const RecordSchema& record_schema(const PermissionRequestEvent*) {
  using R = PermissionRequestEvent;
  static const FieldDef fields[] = {
      field<&R::conversation_id>("conversation_id"),
      field<&R::request_id>("request_id"),
      field<&R::tool_name>("tool_name"),
      field<&R::subject>("subject"),
      field<&R::tier>("tier"),
      field<&R::warning>("warning"),
      field<&R::grant>("grant"),
      field<&R::remember>("remember"),
      field<&R::escalation>("escalation"),
      field<&R::escape>("escape"),
  };
  static const RecordSchema schema{"PermissionRequestEvent", fields};
  return schema;
}

}  // namespace lumadrift::app::models
