#pragma once
// The payloads of the events the core raises in the page, one record each, so the page's generated
// contract types every event. The emitters send exactly these keys.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/src/models/message.h"
#include "app/src/models/record.h"

namespace lumadrift::app::events {

enum class TurnWarningKind { ModelNoVision, ReplyStepsNotSaved };
std::span<const std::string_view> enum_names(const TurnWarningKind*);
enum class AutoReviewDecisionKind { Allowed, Denied, Failed, JailDenied, Override };
std::span<const std::string_view> enum_names(const AutoReviewDecisionKind*);
enum class ElicitationMode { Url, Form };
std::span<const std::string_view> enum_names(const ElicitationMode*);
enum class AttachmentProcessingStatus { Success, Failed };
std::span<const std::string_view> enum_names(const AttachmentProcessingStatus*);

// The tools of an MCP server changed (listed anew).
struct McpToolsChanged {
  std::string server_id;
  std::string server_name;
  uint64_t tool_count{};
};
const models::RecordSchema& record_schema(const McpToolsChanged*);

// A piece of a reply's text or reasoning.
struct TurnText {
  std::string conversation_id;
  std::string content;
};
const models::RecordSchema& record_schema(const TurnText*);

// The end of a turn: the stored reply with the stream's error, if any, or none when the turn was
// cancelled before anything was saved (then `cancelled` is set).
struct TurnComplete {
  std::string conversation_id;
  std::optional<models::Message> message;
  std::optional<bool> cancelled;
  std::optional<std::string> error;
};
const models::RecordSchema& record_schema(const TurnComplete*);

// A turn's moment that carries nothing but its conversation.
struct TurnEvent {
  std::string conversation_id;
};
const models::RecordSchema& record_schema(const TurnEvent*);

// A tool call the model made, as the chat shows it.
struct ToolCallStarted {
  std::string conversation_id;
  std::string tool_call_id;
  std::string tool_name;
  std::string tool_input;
};
const models::RecordSchema& record_schema(const ToolCallStarted*);

struct ToolCallCompleted {
  std::string conversation_id;
  std::string tool_call_id;
  std::string tool_name;
  std::string tool_input;
  std::string tool_output;
};
const models::RecordSchema& record_schema(const ToolCallCompleted*);

struct TurnImage {
  std::string conversation_id;
  std::string image_url;
};
const models::RecordSchema& record_schema(const TurnImage*);

struct TurnError {
  std::string conversation_id;
  std::string error;
};
const models::RecordSchema& record_schema(const TurnError*);

// A warning beside the reply: images the model cannot see (`images`, `annotated`) or reply steps
// that were not saved (`message_id`, `count`).
struct TurnWarning {
  std::string conversation_id;
  TurnWarningKind warning{};
  std::optional<uint64_t> images;
  std::optional<bool> annotated;
  std::optional<std::string> message_id;
  std::optional<uint64_t> count;
};
const models::RecordSchema& record_schema(const TurnWarning*);

// The automatic title of a conversation.
struct ConversationTitled {
  std::string conversation_id;
  std::string title;
};
const models::RecordSchema& record_schema(const ConversationTitled*);

// A question to the user that no longer waits (answered elsewhere, timed out or cancelled).
struct RequestEnded {
  std::string request_id;
};
const models::RecordSchema& record_schema(const RequestEnded*);

// The reviewer's decision on one tool call.
struct AutoReviewDecided {
  std::string conversation_id;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> decision_id;
  AutoReviewDecisionKind kind{};
  std::string tool_name;
  std::string subject;
  std::optional<std::string> risk_level;
  std::optional<std::string> user_authorization;
  std::optional<std::string> rationale;
  std::optional<int64_t> duration_ms;
  bool suggest_mode_switch{};
};
const models::RecordSchema& record_schema(const AutoReviewDecided*);

struct AskUserOptionView {
  std::string id;
  std::string label;
  std::optional<std::string> description;
  bool recommended{};
};
const models::RecordSchema& record_schema(const AskUserOptionView*);

struct AskUserQuestionView {
  std::string id;
  std::string question;
  std::optional<std::string> header;
  bool multi{};
  std::vector<AskUserOptionView> options;
};
const models::RecordSchema& record_schema(const AskUserQuestionView*);

// The model's questions to the user.
struct AskUserRequested {
  std::string request_id;
  std::string conversation_id;
  std::vector<AskUserQuestionView> questions;
};
const models::RecordSchema& record_schema(const AskUserRequested*);

// An MCP server's question: a page to open (`url`) or a form (`schema`, a JSON schema).
struct ElicitationRequested {
  std::string request_id;
  std::string server_name;
  std::string message;
  ElicitationMode mode{};
  std::optional<std::string> url;
  std::optional<models::RawJson> schema;
  // The form's fields in the order the server wrote them (empty: unknown).
  std::vector<std::string> field_order;
  // The conversation whose connection asks (absent: the program's own connection).
  std::optional<std::string> conversation_id;
};
const models::RecordSchema& record_schema(const ElicitationRequested*);

// The tools of one connected server that the turn's listing left out, by why: past the cap on a
// listing (a floor when `over_limit_at_least`), a missing or oversized name, an input schema nested
// too deep.
struct McpToolsLeftOut {
  std::string server_id;
  uint64_t over_limit{};
  bool over_limit_at_least{};
  uint64_t bad_name{};
  uint64_t bad_schema{};
};
const models::RecordSchema& record_schema(const McpToolsLeftOut*);

// The servers of a turn that connected; those among them whose listing left tools out are in
// `tools_left_out`.
struct McpServersConnected {
  std::string conversation_id;
  std::vector<std::string> server_ids;
  std::vector<McpToolsLeftOut> tools_left_out;
  // The servers the turn goes on without: not answering (connecting in the background) or unreachable.
  std::vector<std::string> not_ready;
};
const models::RecordSchema& record_schema(const McpServersConnected*);

struct McpAuthRequired {
  std::string conversation_id;
  std::string server_id;
  std::string server_name;
};
const models::RecordSchema& record_schema(const McpAuthRequired*);

struct McpToolProgress {
  std::string conversation_id;
  std::string server_name;
  std::string tool_name;
  double progress{};
  std::optional<double> total;
  std::optional<std::string> message;
};
const models::RecordSchema& record_schema(const McpToolProgress*);

// A resource of a message was stored: a fetched page (`completed_url`), an attachment
// (`attachment_id`) or a search step (neither).
struct AttachmentUpdate {
  std::string conversation_id;
  std::string message_id;
  std::optional<std::string> completed_url;
  std::optional<std::string> attachment_id;
};
const models::RecordSchema& record_schema(const AttachmentUpdate*);

struct AttachmentProcessingStarted {
  std::string conversation_id;
  std::string message_id;
  std::vector<std::string> urls;
};
const models::RecordSchema& record_schema(const AttachmentProcessingStarted*);

struct AttachmentProcessingComplete {
  std::string conversation_id;
  std::string message_id;
  AttachmentProcessingStatus status{};
};
const models::RecordSchema& record_schema(const AttachmentProcessingComplete*);

struct SearchStep {
  std::string conversation_id;
  std::string message_id;
};
const models::RecordSchema& record_schema(const SearchStep*);

struct SearchCompleted {
  std::string conversation_id;
  std::string message_id;
  std::string search_result_id;
};
const models::RecordSchema& record_schema(const SearchCompleted*);

// What keeps `payload` from fitting the declared payload of `event`: an undeclared event, a key the
// record lacks, a required key missing, or a value of another kind than a plain payload's; empty
// when it fits. Tests hold the events real turns raise against it.
std::string payload_mismatch(std::string_view event, const nlohmann::json& payload);

}  // namespace lumadrift::app::events
