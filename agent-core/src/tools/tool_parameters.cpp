#include "agent-core/src/tools/tool_parameters.h"

namespace lumadrift::agent::tools {

namespace {

using Json = nlohmann::json;

Json object_schema(const records::RecordSchema& schema, const std::vector<DescriptionOverride>& descriptions);

// The schema of a value of the given shape; `doc` adds what the table says of the field itself.
Json value_schema(const records::SchemaShape& shape, const records::FieldDoc* doc) {
  Json out = shape.record != nullptr && (doc == nullptr || doc->type.empty()) ? object_schema(*shape.record, {})
                                                                              : Json::object();
  const std::string_view type = doc != nullptr && !doc->type.empty() ? doc->type : shape.type;
  if (!type.empty()) out["type"] = type;
  const auto one_of = doc != nullptr && !doc->one_of.empty() ? doc->one_of : shape.one_of;
  if (!one_of.empty()) {
    Json names = Json::array();
    for (const auto name : one_of) names.push_back(name);
    out["enum"] = std::move(names);
  }
  if (shape.items != nullptr) {
    records::SchemaShape item;
    shape.items(item);
    out["items"] = value_schema(item, nullptr);
  }
  if (doc != nullptr) {
    if (!doc->description.empty()) out["description"] = doc->description;
    if (doc->min_items > 0) out["minItems"] = doc->min_items;
    if (doc->max_items > 0) out["maxItems"] = doc->max_items;
    if (doc->max_length > 0) out["maxLength"] = doc->max_length;
  }
  return out;
}

Json object_schema(const records::RecordSchema& schema, const std::vector<DescriptionOverride>& descriptions) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const auto& field : schema.fields) {
    records::SchemaShape shape;
    if (field.shape != nullptr) field.shape(shape);
    Json property = value_schema(shape, &field.doc);
    for (const auto& [key, text] : descriptions) {
      if (key == field.name) property["description"] = text;
    }
    properties[std::string(field.name)] = std::move(property);
    if (arg_required(field) || field.doc.required) required.push_back(field.name);
  }
  return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

}  // namespace

Json tool_parameters(const records::RecordSchema& schema, const std::vector<DescriptionOverride>& descriptions) {
  return object_schema(schema, descriptions);
}

}  // namespace lumadrift::agent::tools
