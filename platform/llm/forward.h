#pragma once
// Forward declarations of the LLM layer, for headers that only pass these types around. `Message`
// and `StreamItem` are variants: include message.h or stream_item.h for them.

namespace lumadrift::llm {

struct Agent;
class AgentBuilder;
class CompletionModel;
class CompletionStream;
struct CompletionRequest;
struct CompletionResponse;
class CompletionError;
enum class ErrorKind;
struct ErrorItem;
class Hook;
class MultiTurnRunner;
struct ProviderSettings;
class Tool;
struct ToolCall;
struct ToolDefinition;
struct ToolResult;
struct Usage;

}  // namespace lumadrift::llm
