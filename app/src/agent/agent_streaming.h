#pragma once
// The stream driver every model call of the program runs through. It runs the agent through the
// multi-turn runner (1,000 turns at most), hands each item to the caller's callback as a text and a
// StreamChunkType, keeps the visible text and the provider's reasoning, tolerates two stream errors
// in a row (the third ends the run), treats a broken body after some text as the end of the
// stream, stops when its token is cancelled or the callback answers false, and returns one
// ChatResponse. The driver stores nothing and emits nothing; its only effects are the callback
// calls and its log lines, each tagged with the caller's label in brackets.
//
// A run fails as a whole (throws Error with the cleaned error text) only when errors ended it
// before any text arrived and it was not stopped.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/src/agent/chat_message.h"
#include "platform/llm/agent.h"
#include "platform/llm/completion_stream.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::app {

// true: go on; false: stop the run. Called on the driver's thread, in stream order, one at a time.
using ChunkCallback = std::function<bool(std::string text, StreamChunkType chunk)>;

inline constexpr size_t kMaxAgentTurns = 1000;
inline constexpr uint32_t kMaxConsecutiveStreamErrors = 3;
inline constexpr std::string_view kMaxTokensNotice =
    "The response was cut off because it reached the output token limit (max_tokens). Raise Max Tokens in the "
    "model parameters to allow longer replies.";
// The same stop when the request named no output limit: the server applied one of its own.
inline constexpr std::string_view kServerLengthNotice =
    "The server stopped the response at its own length limit; no Max Tokens was sent. Raise the output or context "
    "length in the server's own settings to allow longer replies.";

// The most text one reply keeps, and as much of its reasoning: a reply is held whole in memory while
// it streams and then stored, so a server that never stops cannot make it grow without end. Far
// beyond any model's output limit (a million tokens of prose is about 4 MiB).
inline constexpr size_t kMaxReplyBytes = size_t{4} << 20;
inline constexpr std::string_view kReplySizeNotice =
    "The response was cut off because it reached the longest reply LumaDrift keeps (4 MiB of text). Ask for the "
    "rest in a new message.";

// Removes, each at most once and only at the very start, in this order: "CompletionError: ",
// "ProviderError: ", "Error sending request: ", "HTTP error: ".
std::string strip_internal_prefixes(std::string_view text);
// The plain and summary texts of a reasoning block, in order; encrypted and redacted parts give none.
std::vector<std::string> reasoning_text_parts(const std::vector<llm::ReasoningPart>& parts);
// Each image as its web address or as "data:{mime};base64,{data}"; other sources give nothing.
std::vector<std::string> image_data_urls(const std::vector<llm::AssistantContent>& content);

// One pass of the reading loop: the token is asked first, every time; only while it is not cancelled
// is the stream asked for its next item (std::nullopt: the end). An item that arrives after the
// token was cancelled is dropped.
struct Cancelled {};
std::variant<Cancelled, std::optional<llm::StreamItem>> next_or_cancelled(const runtime::CancellationToken& cancel,
                                                                          llm::CompletionStream& stream);

ChatResponse stream_agent_with(llm::Agent agent, llm::Message prompt, std::vector<llm::Message> history,
                               const runtime::CancellationToken& cancel, std::string_view log_tag, bool quiet_errors,
                               ChunkCallback on_chunk);

// stream_agent_with with quiet_errors false.
ChatResponse stream_agent(llm::Agent agent, llm::Message prompt, std::vector<llm::Message> history,
                          const runtime::CancellationToken& cancel, std::string_view log_tag, ChunkCallback on_chunk);
ChatResponse stream_chat_with_agent(llm::Agent agent, llm::Message prompt, std::vector<llm::Message> history,
                                    const runtime::CancellationToken& cancel, std::string_view log_tag,
                                    ChunkCallback on_chunk);
// With quiet_errors true: the error-level lines are written at debug level (the auto-review judge).
ChatResponse stream_chat_reporting_errors(llm::Agent agent, llm::Message prompt, std::vector<llm::Message> history,
                                          const runtime::CancellationToken& cancel, std::string_view log_tag,
                                          ChunkCallback on_chunk);

}  // namespace lumadrift::app
