#include "platform/llm/tool.h"

#include <fmt/format.h>

#include "platform/base/json.h"

namespace lumadrift::llm {
namespace {

// The tree as a Json; nothing when an object repeats a key.
std::optional<Json> json_of(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::Null: return Json(nullptr);
    case JsonNode::Kind::Bool: return Json(node.boolean);
    case JsonNode::Kind::Int: return Json(node.int_value);
    case JsonNode::Kind::UInt: return Json(node.uint_value);
    case JsonNode::Kind::Float: return Json(node.float_value);
    case JsonNode::Kind::String: return Json(node.string);
    case JsonNode::Kind::Array: {
      Json out = Json::array();
      for (const auto& item : node.items) {
        auto value = json_of(item);
        if (!value) return std::nullopt;
        out.push_back(std::move(*value));
      }
      return out;
    }
    case JsonNode::Kind::Object: {
      Json out = Json::object();
      for (const auto& member : node.members) {
        if (out.contains(member.key)) return std::nullopt;
        auto value = json_of(member.value);
        if (!value) return std::nullopt;
        out[member.key] = std::move(*value);
      }
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

ToolInput read_tool_input(std::string text, const JsonNode& value) {
  ToolInput input;
  input.text = std::move(text);
  if (value.kind == JsonNode::Kind::Null) {
    input.object = Json::object();
  } else if (value.kind != JsonNode::Kind::Object) {
    input.refusal = fmt::format("tool arguments must be a JSON object, not a {}", describe_json_node(value));
  } else if (auto object = json_of(value)) {
    input.object = std::move(*object);
  } else {
    input.refusal = "tool arguments are not valid JSON";
  }
  return input;
}

ToolInput unreadable_tool_input(std::string text, const JsonReadError& error) {
  const auto pos = position_of(text, error.offset());
  ToolInput input;
  input.refusal =
      fmt::format("tool arguments are not valid JSON: {} at line {} column {}", error.message(), pos.line, pos.column);
  input.text = std::move(text);
  return input;
}

ToolInput read_tool_input(std::string text) {
  JsonNode value;
  try {
    value = parse_json_node(text);
  } catch (const JsonReadError& e) {
    return unreadable_tool_input(std::move(text), e);
  }
  return read_tool_input(std::move(text), value);
}

std::string Tool::call(const std::string& arguments, const runtime::CancellationToken& cancel) {
  const ToolInput input = read(arguments);
  if (input.error) std::rethrow_exception(input.error);
  return call(input, cancel);
}

}  // namespace lumadrift::llm
