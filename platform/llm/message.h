#pragma once
// The provider-neutral message model: what a conversation looks like to every wire client.
// A user message holds text, documents, images and tool results; an assistant message holds text,
// tool calls, reasoning blocks and images. Wire clients translate these to and from their protocol.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumadrift::llm {

using Json = nlohmann::json;

// Where the bytes of an image or document are.
enum class SourceKind { Base64, Url, Raw, FileId, Text, Unknown };

enum class ImageMediaType { Jpeg, Png, Gif, Webp, Heic, Heif, Svg };
enum class DocumentMediaType { Pdf, Txt, Html, Css, Markdown, Csv, Xml, Javascript, Python };

// "image/png" for Png and so on; "image/png" when absent.
std::string image_mime_type(std::optional<ImageMediaType> type);
// Accepts the lower-case MIME types of the image kinds above ("image/jpg" too).
std::optional<ImageMediaType> image_media_type_from_mime(std::string_view mime);
std::string document_mime_type(DocumentMediaType type);

struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};

struct Image {
  SourceKind kind = SourceKind::Base64;
  std::string data;  // base64 payload, URL, raw bytes or file id, by kind
  std::optional<ImageMediaType> media_type;
  std::optional<std::string> detail;  // "auto", "low", "high"
  std::optional<Json> additional_params;
  bool operator==(const Image&) const = default;
};

struct Document {
  SourceKind kind = SourceKind::Text;
  std::string data;
  std::optional<DocumentMediaType> media_type;
  bool operator==(const Document&) const = default;
};

using ToolResultContent = std::variant<Text, Image>;

struct ToolResult {
  std::string id;
  std::optional<std::string> call_id;  // the provider's own call id, when it has one
  std::string name;                    // the tool's name; may be empty
  std::vector<ToolResultContent> content;
  // The id the provider knows the call by: its own call id when given, else the id.
  const std::string& wire_id() const { return call_id ? *call_id : id; }
  bool operator==(const ToolResult&) const = default;
};

using UserContent = std::variant<Text, Image, Document, ToolResult>;

struct ToolCall {
  std::string id;
  std::optional<std::string> call_id;
  std::string name;
  Json arguments = Json::object();
  std::optional<std::string> signature;  // opaque provider signature that must travel back with it
  const std::string& wire_id() const { return call_id ? *call_id : id; }
  bool operator==(const ToolCall&) const = default;
};

struct ReasoningPart {
  enum class Kind { Text, Summary, Encrypted, Redacted };
  Kind kind = Kind::Text;
  std::string text;                      // the text, or the opaque payload for Encrypted/Redacted
  std::optional<std::string> signature;  // for Kind::Text
  bool operator==(const ReasoningPart&) const = default;
};

struct Reasoning {
  std::optional<std::string> id;
  std::vector<ReasoningPart> content;
  // The plain and summary texts joined without separator.
  std::string display_text() const;
  // Whether the block carries what a provider needs to accept it back (a signature or an
  // encrypted/redacted payload).
  bool is_signed() const;
  bool operator==(const Reasoning&) const = default;
};

using AssistantContent = std::variant<Text, ToolCall, Reasoning, Image>;

struct UserMessage {
  std::vector<UserContent> content;
  bool operator==(const UserMessage&) const = default;
};

struct AssistantMessage {
  std::optional<std::string> id;
  std::vector<AssistantContent> content;
  bool operator==(const AssistantMessage&) const = default;
};

using Message = std::variant<UserMessage, AssistantMessage>;

Message user_text(std::string text);
Message assistant_text(std::string text);

// A fresh id for a tool call that a provider did not name ("call_" and 24 hex digits).
std::string make_tool_call_id();

}  // namespace lumadrift::llm
