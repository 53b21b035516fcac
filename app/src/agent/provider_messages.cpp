#include "app/src/agent/provider_messages.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "agent-core/src/providers/thinking.h"
#include "agent-core/src/providers/tool_images.h"
#include "platform/base/ascii.h"
#include "platform/base/utf8.h"

namespace lumadrift::app {
namespace {

bool blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }

llm::DocumentMediaType document_type(std::string_view mime) {
  const std::string m = ascii_lower(mime);
  if (m == "text/html") return llm::DocumentMediaType::Html;
  if (m == "text/css") return llm::DocumentMediaType::Css;
  if (m == "text/markdown") return llm::DocumentMediaType::Markdown;
  if (m == "text/csv") return llm::DocumentMediaType::Csv;
  if (m == "text/xml" || m == "application/xml") return llm::DocumentMediaType::Xml;
  if (m == "text/javascript" || m == "application/javascript") return llm::DocumentMediaType::Javascript;
  if (m == "text/x-python") return llm::DocumentMediaType::Python;
  // PDF travels as its extracted text.
  return llm::DocumentMediaType::Txt;
}

std::optional<llm::ImageMediaType> image_type(std::string_view mime) {
  const std::string m = ascii_lower(mime);
  if (m == "image/jpeg" || m == "image/jpg") return llm::ImageMediaType::Jpeg;
  if (m == "image/png") return llm::ImageMediaType::Png;
  if (m == "image/gif") return llm::ImageMediaType::Gif;
  if (m == "image/webp") return llm::ImageMediaType::Webp;
  return std::nullopt;
}

}  // namespace

llm::Message build_user_message(const std::string& text, const std::vector<ImageData>& images,
                                const std::vector<FileData>& files) {
  llm::UserMessage message;
  if (!blank(text) || (images.empty() && files.empty())) message.content.emplace_back(llm::Text{text});
  for (const FileData& file : files) {
    llm::Document doc;
    doc.kind = llm::SourceKind::Text;
    doc.data = fmt::format("<document>\n<filename>{}</filename>\n<content>\n{}\n</content>\n</document>", file.name,
                           file.content);
    doc.media_type = document_type(file.mime_type);
    message.content.emplace_back(std::move(doc));
  }
  for (const ImageData& image : images) {
    llm::Image item;
    item.kind = llm::SourceKind::Base64;
    item.data = image.data;
    item.media_type = image_type(image.mime_type);
    item.detail = "auto";
    message.content.emplace_back(std::move(item));
  }
  return message;
}

llm::Message build_assistant_message(const std::string& text, const std::optional<std::string>& reasoning) {
  llm::AssistantMessage message;
  const bool has_reasoning = reasoning && !reasoning->empty();
  if (has_reasoning) {
    message.content.emplace_back(llm::Reasoning{std::nullopt, {{llm::ReasoningPart::Kind::Text, *reasoning, {}}}});
  }
  if (!has_reasoning || !blank(text)) message.content.emplace_back(llm::Text{text});
  return message;
}

llm::Message build_assistant_message_with_tool_calls(const std::string& text, const std::vector<ToolCallData>& calls,
                                                     const std::optional<std::string>& reasoning) {
  llm::AssistantMessage message;
  if (reasoning && !reasoning->empty()) {
    message.content.emplace_back(llm::Reasoning{std::nullopt, {{llm::ReasoningPart::Kind::Text, *reasoning, {}}}});
  }
  if (!blank(text)) message.content.emplace_back(llm::Text{text});
  for (const ToolCallData& data : calls) {
    llm::ToolCall call;
    call.id = data.id;
    call.call_id = data.call_id;
    call.name = data.name;
    call.arguments = nlohmann::json::parse(data.arguments, nullptr, false);
    if (call.arguments.is_discarded()) call.arguments = data.arguments;
    message.content.emplace_back(std::move(call));
  }
  if (message.content.empty()) message.content.emplace_back(llm::Text{""});
  return message;
}

llm::Message build_tool_result_message(const std::string& tool_call_id, const std::optional<std::string>& call_id,
                                       const std::string& output, const std::string& tool_name) {
  llm::ToolResult result;
  result.id = tool_call_id;
  result.call_id = call_id;
  result.name = tool_name;
  if (auto content = agent::tool_result_content(output)) {
    result.content = std::move(*content);
  } else {
    result.content.emplace_back(llm::Text{output});
  }
  if (!call_id && result.id.empty()) result.id = llm::make_tool_call_id();
  return llm::UserMessage{{std::move(result)}};
}

llm::Message convert_chat_message(const ChatMessage& m) {
  if (m.role == "assistant") {
    return m.tool_calls.empty() ? build_assistant_message(m.content, m.reasoning)
                                : build_assistant_message_with_tool_calls(m.content, m.tool_calls, m.reasoning);
  }
  if (m.role == "system") return build_user_message(fmt::format("[System]: {}", m.content), {}, {});
  if (m.role == "tool") {
    return build_tool_result_message(m.tool_call_id.value_or(""), m.call_id, m.content, m.tool_name.value_or(""));
  }
  return build_user_message(m.content, m.images, m.files);
}

}  // namespace lumadrift::app
