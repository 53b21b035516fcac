/*
 * Gives the record code the key tables of the attachments and sampling overrides that come with a
 * chat turn. Each table ties a member to its JSON key, so a member can be renamed without changing
 * what the user interface sends.
 */
#include "app/src/models/chat_input.h"

namespace lumadrift::app::models {

const RecordSchema& record_schema(const ImageAttachmentInput*) {
  using R = ImageAttachmentInput;
  static const FieldDef fields[] = {
      field<&R::name>("name"),
      field<&R::base64>("base64"),
      field<&R::mime_type>("mimeType"),
  };
  static const RecordSchema schema{"ImageAttachmentInput", fields};
  return schema;
}

const RecordSchema& record_schema(const FileAttachmentInput*) {
  using R = FileAttachmentInput;
  // Only `content` and `base64` carry kDefault, so an attachment may bring one and leave the other
  // key out.
  static const FieldDef fields[] = {
      field<&R::name>("name"),
      field<&R::content>("content", kDefault),
      field<&R::base64>("base64", kDefault),
      field<&R::mime_type>("mimeType"),
  };
  static const RecordSchema schema{"FileAttachmentInput", fields};
  return schema;
}

const RecordSchema& record_schema(const ParameterOverrides*) {
  using R = ParameterOverrides;
  // Unlike the attachments' `mimeType`, these keys are snake_case.
  static const FieldDef fields[] = {
      field<&R::temperature>("temperature"),
      field<&R::max_tokens>("max_tokens"),
      field<&R::top_p>("top_p"),
      field<&R::frequency_penalty>("frequency_penalty"),
      field<&R::presence_penalty>("presence_penalty"),
  };
  static const RecordSchema schema{"ParameterOverrides", fields};
  return schema;
}

}  // namespace lumadrift::app::models
