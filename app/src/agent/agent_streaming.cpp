#include "app/src/agent/agent_streaming.h"

#include "platform/base/utf8.h"

#include <memory>

#include "agent-core/src/providers/thinking.h"
#include "agent-core/src/providers/tool_images.h"
#include "platform/base/json.h"
#include "platform/llm/runner.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

// Substrings of a stream error's raw text that mark a broken or undecodable response body.
constexpr std::string_view kTransportMarkers[] = {"decoding response body", "error reading a body", "connection",
                                                  "stream"};

bool is_transport_error(std::string_view raw) {
  for (std::string_view marker : kTransportMarkers) {
    if (raw.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

struct ReasoningEntry {
  std::string id;
  std::string text;
};

}  // namespace

std::string strip_internal_prefixes(std::string_view text) {
  for (std::string_view prefix : {"CompletionError: ", "ProviderError: ", "Error sending request: ", "HTTP error: "}) {
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  }
  return std::string(text);
}

std::vector<std::string> reasoning_text_parts(const std::vector<llm::ReasoningPart>& parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) {
    if (part.kind == llm::ReasoningPart::Kind::Text || part.kind == llm::ReasoningPart::Kind::Summary) {
      out.push_back(part.text);
    }
  }
  return out;
}

std::vector<std::string> image_data_urls(const std::vector<llm::AssistantContent>& content) {
  std::vector<std::string> out;
  for (const auto& item : content) {
    const auto* image = std::get_if<llm::Image>(&item);
    if (!image) continue;
    if (image->kind == llm::SourceKind::Url) {
      out.push_back(image->data);
    } else if (image->kind == llm::SourceKind::Base64) {
      out.push_back("data:" + llm::image_mime_type(image->media_type) + ";base64," + image->data);
    }
  }
  return out;
}

std::variant<Cancelled, std::optional<llm::StreamItem>> next_or_cancelled(const runtime::CancellationToken& cancel,
                                                                          llm::CompletionStream& stream) {
  if (cancel.is_cancelled()) return Cancelled{};
  // The runner's stream wakes at once when the token fires; whatever it answers then is dropped.
  std::optional<llm::StreamItem> item = stream.next();
  if (cancel.is_cancelled()) return Cancelled{};
  return item;
}

ChatResponse stream_agent_with(llm::Agent agent, llm::Message prompt, std::vector<llm::Message> history,
                               const runtime::CancellationToken& cancel, std::string_view tag, bool quiet_errors,
                               ChunkCallback on_chunk) {
  const log::Level error_level = quiet_errors ? log::Level::Debug : log::Level::Error;

  LD_LOG_INFO("🤖 [{}] Agent created, starting stream chat", tag);
  // A reply cut at "length" without an output limit in the request was cut by the server's own.
  bool limit_sent = agent.max_tokens.has_value();
  if (agent.additional_params && agent.additional_params->is_object()) {
    for (const char* key : {"max_tokens", "max_completion_tokens", "max_output_tokens"})
      limit_sent = limit_sent || agent.additional_params->contains(key);
  }
  llm::MultiTurnRunner runner(std::make_shared<const llm::Agent>(std::move(agent)), std::move(prompt));
  runner.history(std::move(history)).max_turns(kMaxAgentTurns);
  llm::CompletionStream stream = runner.stream(cancel);

  std::string content;
  std::vector<ReasoningEntry> reasoning;
  uint32_t consecutive_errors = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> current_error;
  bool in_reasoning = false;
  bool stopped = false;
  bool truncated = false;
  bool cut_off = false;  // at kMaxReplyBytes
  size_t reasoning_bytes = 0;
  LD_LOG_INFO("📥 [{}] Processing stream...", tag);

  const auto hand_on = [&](std::string text, StreamChunkType chunk) {
    if (on_chunk(std::move(text), std::move(chunk))) return true;
    LD_LOG_INFO("🛑 [{}] Callback signaled cancellation", tag);
    stopped = true;
    return false;
  };
  const auto reasoning_started = [&] {
    if (in_reasoning) return;
    in_reasoning = true;
    LD_LOG_INFO("💡 [{}] Reasoning started", tag);
  };
  const auto entry_for = [&](const std::string& id) -> ReasoningEntry* {
    for (auto& entry : reasoning) {
      if (entry.id == id) return &entry;
    }
    return nullptr;
  };

  bool reading = true;
  while (reading) {
    auto next = next_or_cancelled(cancel, stream);
    if (std::holds_alternative<Cancelled>(next)) {
      LD_LOG_INFO("🛑 [{}] Cancellation detected, stopping stream", tag);
      stopped = true;
      stream.close();
      break;
    }
    auto& item = std::get<std::optional<llm::StreamItem>>(next);
    if (!item) break;

    if (const auto* error = std::get_if<llm::ErrorItem>(&*item)) {
      ++consecutive_errors;
      const std::string& raw = error->message;
      const std::string cleaned = strip_internal_prefixes(raw);
      last_error = cleaned;
      current_error = cleaned;
      if (is_transport_error(raw) && !content.empty()) {
        LD_LOG_AT(error_level, "⚠️ [{}] Stream decode error after receiving content, treating as stream end: {}",
                  tag, raw);
        break;
      }
      if (consecutive_errors < kMaxConsecutiveStreamErrors) {
        LD_LOG_AT(error_level, "⚠️ [{}] Stream error ({}/{}), continuing: {}", tag, consecutive_errors,
                  kMaxConsecutiveStreamErrors, raw);
        continue;
      }
      LD_LOG_AT(error_level, "❌ [{}] Too many consecutive stream errors ({}): {}", tag, consecutive_errors, raw);
      if (content.empty()) throw Error(cleaned);
      LD_LOG_AT(error_level, "⚠️ [{}] Returning partial content ({} chars) due to stream errors", tag,
                content.size());
      break;
    }

    consecutive_errors = 0;
    current_error.reset();

    if (auto* text = std::get_if<llm::TextDelta>(&*item)) {
      if (in_reasoning) {
        in_reasoning = false;
        LD_LOG_INFO("💡 [{}] Reasoning ended", tag);
      }
      if (text->text.empty()) continue;
      if (content.size() + text->text.size() > kMaxReplyBytes) {
        // What fits, cut between characters; the rest of the stream is not read.
        text->text.resize(utf8::floor_char_boundary(text->text, kMaxReplyBytes - content.size()));
        cut_off = true;
        reading = false;
        LD_LOG_WARN("✂️ [{}] Response cut off at {} bytes, the longest reply kept", tag, kMaxReplyBytes);
        stream.close();
        if (text->text.empty()) break;
      }
      content += text->text;
      if (!hand_on(std::move(text->text), StreamChunkType{StreamChunkType::Text{}})) reading = false;
    } else if (auto* call = std::get_if<llm::ToolCallItem>(&*item)) {
      std::string input;
      try {
        input = to_compact_json(call->call.arguments);
      } catch (...) {
        input = "{}";
      }
      LD_LOG_INFO("🔧 [{}] Tool call: {} (id: {})", tag, call->call.name, call->call.id);
      reading = hand_on("", StreamChunkType{StreamChunkType::ToolCall{
                                ToolCallInfo{call->call.id, call->call.name, std::move(input), call->call.call_id}}});
    } else if (auto* block = std::get_if<llm::ReasoningItem>(&*item)) {
      reasoning_started();
      std::string joined;
      for (auto& part : reasoning_text_parts(block->reasoning.content)) joined += part;
      if (joined.empty()) continue;
      const std::string id = block->reasoning.id.value_or("");
      if (ReasoningEntry* entry = entry_for(id)) {
        entry->text = std::move(joined);
        continue;
      }
      reasoning.push_back(ReasoningEntry{id, joined});
      reading = hand_on(std::move(joined), StreamChunkType{StreamChunkType::Reasoning{}});
    } else if (auto* delta = std::get_if<llm::ReasoningDelta>(&*item)) {
      reasoning_started();
      if (delta->delta.empty()) continue;
      if (reasoning_bytes + delta->delta.size() > kMaxReplyBytes) {
        delta->delta.resize(utf8::floor_char_boundary(delta->delta, kMaxReplyBytes - reasoning_bytes));
        cut_off = true;
        reading = false;
        LD_LOG_WARN("✂️ [{}] Reasoning cut off at {} bytes, the longest reply kept", tag, kMaxReplyBytes);
        stream.close();
        if (delta->delta.empty()) break;
      }
      reasoning_bytes += delta->delta.size();
      if (ReasoningEntry* entry = entry_for(delta->id)) {
        entry->text += delta->delta;
      } else {
        reasoning.push_back(ReasoningEntry{delta->id, delta->delta});
      }
      if (!hand_on(std::move(delta->delta), StreamChunkType{StreamChunkType::Reasoning{}})) reading = false;
    } else if (auto* result = std::get_if<llm::ToolResultItem>(&*item)) {
      std::string output = agent::tool_result_text(result->result.content);
      LD_LOG_INFO("📦 [{}] Tool result received (id: {}, {} chars)", tag, result->result.id, output.size());
      reading = hand_on("", StreamChunkType{StreamChunkType::ToolResult{result->result.id, std::move(output)}});
    } else if (auto* final = std::get_if<llm::FinalResponse>(&*item)) {
      truncated = !final->turns.empty() && final->turns.back().finish_reason == "length";
      if (truncated) LD_LOG_WARN("✂️ [{}] Response stopped at the output token limit (max_tokens)", tag);
      if (final->usage.input_tokens != 0 || final->usage.output_tokens != 0) {
        LD_LOG_INFO("📊 [{}] Usage: {} input, {} output tokens", tag, final->usage.input_tokens,
                    final->usage.output_tokens);
      }
      for (std::string& url : image_data_urls(final->content)) {
        LD_LOG_INFO("🖼️ [{}] Image received ({} bytes)", tag, url.size());
        std::string text = url;
        if (!hand_on(std::move(text), StreamChunkType{StreamChunkType::Image{std::move(url)}})) {
          reading = false;
          break;
        }
      }
    }
    // Tool-call deltas, the provider's raw final items and model images are not handed on: the
    // images of the answer come with the run's final response.
  }

  if (content.empty() && !stopped && last_error) {
    const std::string cleaned = strip_internal_prefixes(*last_error);
    LD_LOG_AT(error_level, "❌ [{}] Stream ended with no content after error(s), propagating: {}", tag, cleaned);
    throw Error(cleaned);
  }

  std::string api_reasoning;
  for (const auto& entry : reasoning) api_reasoning += entry.text;
  agent::ParsedThinking parsed = agent::parse_thinking_content(content);
  std::optional<std::string> thinking =
      api_reasoning.empty() ? parsed.thinking
                            : std::optional<std::string>(std::string(utf8::trim_white_space(api_reasoning)));
  if (in_reasoning) LD_LOG_INFO("💡 [{}] Reasoning ended", tag);

  std::optional<std::string> error;
  if (stopped) {
    LD_LOG_WARN("⚠️ [{}] Stream was cancelled", tag);
  } else {
    if (cut_off) {
      error = std::string(kReplySizeNotice);
    } else if (current_error) {
      error = current_error;
    } else if (truncated) {
      error = std::string(limit_sent ? kMaxTokensNotice : kServerLengthNotice);
    }
    if (error) {
      LD_LOG_AT(error_level, "⚠️ [{}] Stream ended on an error after partial output: {}", tag, *error);
    } else {
      LD_LOG_INFO("✅ [{}] Stream completed successfully", tag);
    }
  }
  LD_LOG_INFO("📊 [{}] Parsed content: {} chars, API reasoning: {} chars, final thinking: {}", tag,
              parsed.content.size(), api_reasoning.size(), thinking.has_value());
  return ChatResponse{std::nullopt, std::move(parsed.content), std::move(thinking), std::move(error)};
}

ChatResponse stream_agent(llm::Agent agent, llm::Message prompt, std::vector<llm::Message> history,
                          const runtime::CancellationToken& cancel, std::string_view log_tag, ChunkCallback on_chunk) {
  return stream_agent_with(std::move(agent), std::move(prompt), std::move(history), cancel, log_tag, false,
                           std::move(on_chunk));
}

ChatResponse stream_chat_with_agent(llm::Agent agent, llm::Message prompt, std::vector<llm::Message> history,
                                    const runtime::CancellationToken& cancel, std::string_view log_tag,
                                    ChunkCallback on_chunk) {
  return stream_agent(std::move(agent), std::move(prompt), std::move(history), cancel, log_tag, std::move(on_chunk));
}

ChatResponse stream_chat_reporting_errors(llm::Agent agent, llm::Message prompt, std::vector<llm::Message> history,
                                          const runtime::CancellationToken& cancel, std::string_view log_tag,
                                          ChunkCallback on_chunk) {
  return stream_agent_with(std::move(agent), std::move(prompt), std::move(history), cancel, log_tag, true,
                           std::move(on_chunk));
}

}  // namespace lumadrift::app
