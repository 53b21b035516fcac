/*
 * Declares the records for what happened while a reply was produced, the variant that holds any
 * one of them, and the inputs for creating some of them. The records have a field table each,
 * reached through record_schema, while the inputs have none. A ProcessStep is written through the
 * Codec specialisation at the end, which combines the tag of the held alternative with that
 * alternative's own fields. Adding a kind of step means extending the variant and the tag list
 * together.
 */
#pragma once
// The stored process steps of an assistant reply and their tagged union. Every optional field is
// always written (null when absent).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/src/models/record.h"

namespace lumadrift::app::models {

struct ThinkingStep {
  std::string id;
  std::string message_id;
  std::string content;
  std::string source;  // the chat run writes "llm"
  int32_t display_order = 0;
  std::string created_at;
};
const RecordSchema& record_schema(const ThinkingStep*);

struct SearchDecision {
  std::string id;
  std::string message_id;
  std::string reasoning;
  bool search_needed = false;
  // Optional, so that no query at all stays distinct from an empty one.
  std::optional<std::string> search_query;
  std::optional<std::string> search_result_id;
  int32_t display_order = 0;
  std::string created_at;
};
const RecordSchema& record_schema(const SearchDecision*);

// A member added here also needs an entry in the table of the .cpp file, or it will not appear in
// the JSON.
struct ToolCall {
  std::string id;
  std::optional<std::string> call_id;
  std::string message_id;
  std::string tool_name;
  std::optional<std::string> tool_input;
  std::optional<std::string> tool_output;
  std::string status;  // "pending", "success", "error" or "cancelled"
  std::optional<std::string> error;
  std::optional<int64_t> duration_ms;
  int32_t display_order = 0;
  std::string created_at;
  std::optional<std::string> completed_at;
};
const RecordSchema& record_schema(const ToolCall*);

struct CodeExecution {
  std::string id;
  std::string message_id;
  std::string language;
  std::string code;
  std::optional<std::string> output;
  // Absent is distinct from 0, which is itself an exit code.
  std::optional<int32_t> exit_code;
  std::string status;
  std::optional<std::string> error;
  std::optional<int64_t> duration_ms;
  int32_t display_order = 0;
  std::string created_at;
  std::optional<std::string> completed_at;
};
const RecordSchema& record_schema(const CodeExecution*);

struct ContentBlock {
  std::string id;
  std::string message_id;
  std::string content;
  int32_t display_order = 0;
  std::string created_at;
};
const RecordSchema& record_schema(const ContentBlock*);

// Any step; written as {"type": "thinking" | "search_decision" | "tool_call" | "code_execution" |
// "content_block", ...the step's fields}.
using ProcessStep = std::variant<ThinkingStep, SearchDecision, ToolCall, CodeExecution, ContentBlock>;

// The tags of the alternatives in order: "thinking", "search_decision", ...
std::span<const std::string_view> variant_tags(const ProcessStep*);
// Inline because the definition sits in a header that several sources may include. The pointer is
// not read and only selects the overload.
inline std::string_view variant_name(const ProcessStep*) { return "ProcessStep"; }
std::string_view process_step_type(const ProcessStep& step);

// Store inputs (never serialised).
struct CreateContentBlockRequest {
  std::string message_id;
  std::string content;
  // A plain number, so leaving it unset cannot be told from 0; the two requests below use an
  // optional for it.
  int32_t display_order = 0;
};

struct CreateSearchDecisionRequest {
  std::string message_id;
  std::string reasoning;
  bool search_needed = false;
  std::optional<std::string> search_query;
  std::optional<std::string> search_result_id;
  std::optional<int32_t> display_order;
};

// Only message_id and tool_name are plain strings; in the other members an empty optional means
// the caller gave no value.
struct CreateToolCallRequest {
  std::optional<std::string> id;
  std::optional<std::string> call_id;
  std::string message_id;
  std::string tool_name;
  std::optional<std::string> tool_input;
  std::optional<std::string> tool_output;
  std::optional<std::string> status;
  std::optional<std::string> error;
  std::optional<int64_t> duration_ms;
  std::optional<int32_t> display_order;
  std::optional<std::string> completed_at;
};

}  // namespace lumadrift::app::models

namespace lumadrift::records {

// A specialisation must be declared before the first use that would instantiate it, hence its
// place beside the variant. It has no read, so this codec only writes steps.
template <>
struct Codec<app::models::ProcessStep> {
  static void write(const app::models::ProcessStep& v, JsonWriter& w) {
    // The visitor gets the concrete step type, while the tag is looked up from v itself, since
    // step no longer carries the index.
    std::visit([&](const auto& step) { write_tagged(w, process_step_type(v), step); }, v);
  }
};

}  // namespace lumadrift::records
