/*
 * Runs an agent and turns the items of its stream into callback calls and one ChatResponse.
 * stream_agent_with builds the runner, lets a StreamReading take the items one by one and then
 * asks it to finish; the other entry points only choose how loudly errors are logged. The step for
 * an item answers whether reading goes on, and shared fields keep why it ended: stopped, cut at
 * the size limit, or on an error. finish reads those fields, so it must come after read_all. Text
 * gathered before an error is kept, and the error then travels in the response.
 */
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

// The search is case-sensitive and matches inside longer words too: "upstream timeout" counts
// through "stream", "Connection refused" does not count through "connection".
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

// The fixed order matters: "CompletionError: ProviderError: x" becomes "x", but "ProviderError:
// CompletionError: x" keeps "CompletionError: x", because that prefix was tried before it stood at
// the start.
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
  // next() may wait for long, and the token can fire meanwhile. Without this second look, the end
  // of a cancelled stream would pass for a normal end and the run would be logged as completed.
  if (cancel.is_cancelled()) return Cancelled{};
  return item;
}

namespace {

// Whether the request carried an output limit: a reply cut at "length" without one was cut by the
// server's own.
bool output_limit_sent(const llm::Agent& agent) {
  // A limit counts from either place, the agent's own field or one of the parameter keys. Only the
  // presence of a key is tested, not its value.
  bool sent = agent.max_tokens.has_value();
  if (agent.additional_params && agent.additional_params->is_object()) {
    for (const char* key : {"max_tokens", "max_completion_tokens", "max_output_tokens"})
      sent = sent || agent.additional_params->contains(key);
  }
  return sent;
}

// One reading of an agent's stream: the reply and reasoning gathered so far and how the reading
// ended. Each item goes to the step for its kind, which answers whether the reading goes on.
class StreamReading {
 public:
  // Keeps references to the stream and the callback and a view of the tag, so all three must
  // outlive the reading.
  StreamReading(llm::CompletionStream& stream, ChunkCallback& on_chunk, std::string_view tag, log::Level error_level)
      : stream_(stream), on_chunk_(on_chunk), tag_(tag), error_level_(error_level) {}

  void read_all(const runtime::CancellationToken& cancel) {
    for (;;) {
      auto next = next_or_cancelled(cancel, stream_);
      if (std::holds_alternative<Cancelled>(next)) {
        LD_LOG_INFO("🛑 [{}] Cancellation detected, stopping stream", tag_);
        // Marks the end as wanted, so that finish neither throws an earlier error nor adds a
        // notice to the partial reply.
        stopped_ = true;
        stream_.close();
        return;
      }
      auto& item = std::get<std::optional<llm::StreamItem>>(next);
      // No item means the stream has ended by itself; false from take means that a step has ended
      // the reading and already recorded the reason.
      if (!item || !take(*item)) return;
    }
  }

  ChatResponse finish(bool limit_sent) {
    // last_error_ outlives later good items, so a run that had an error and then brought only
    // reasoning or tool calls still throws. One piece of visible text is enough to return a
    // response instead.
    if (content_.empty() && !stopped_ && last_error_) {
      // The stored text was stripped once already; this second pass can remove a prefix that the
      // fixed order left standing the first time.
      const std::string cleaned = strip_internal_prefixes(*last_error_);
      LD_LOG_AT(error_level_, "❌ [{}] Stream ended with no content after error(s), propagating: {}", tag_, cleaned);
      throw Error(cleaned);
    }
    std::string api_reasoning;
    // Blocks are joined without a separator, in the order in which their ids first appeared.
    for (const auto& entry : reasoning_) api_reasoning += entry.text;
    agent::ParsedThinking parsed = agent::parse_thinking_content(content_);
    // Reasoning sent as such by the provider wins; thinking parsed out of the text is used only
    // when there was none.
    std::optional<std::string> thinking =
        api_reasoning.empty() ? parsed.thinking
                              : std::optional<std::string>(std::string(utf8::trim_white_space(api_reasoning)));
    if (in_reasoning_) LD_LOG_INFO("💡 [{}] Reasoning ended", tag_);
    std::optional<std::string> error = ending_error(limit_sent);
    LD_LOG_INFO("📊 [{}] Parsed content: {} chars, API reasoning: {} chars, final thinking: {}", tag_,
                parsed.content.size(), api_reasoning.size(), thinking.has_value());
    return ChatResponse{std::nullopt, std::move(parsed.content), std::move(thinking), std::move(error)};
  }

 private:
  bool take(llm::StreamItem& item) {
    // Errors are sorted out before the resets below, since the count must survive from one error
    // to the next. Any other item, even a kind that is not handed on, starts it anew: error,
    // error, text, error, error reaches 2 twice and the reading goes on.
    if (const auto* error = std::get_if<llm::ErrorItem>(&item)) return on_error(*error);
    consecutive_errors_ = 0;
    current_error_.reset();
    if (auto* text = std::get_if<llm::TextDelta>(&item)) return on_text(*text);
    if (const auto* call = std::get_if<llm::ToolCallItem>(&item)) return on_tool_call(*call);
    if (const auto* block = std::get_if<llm::ReasoningItem>(&item)) return on_reasoning_block(*block);
    if (auto* delta = std::get_if<llm::ReasoningDelta>(&item)) return on_reasoning_delta(*delta);
    if (const auto* result = std::get_if<llm::ToolResultItem>(&item)) return on_tool_result(*result);
    if (const auto* final = std::get_if<llm::FinalResponse>(&item)) return on_final(*final);
    // Tool-call deltas, the provider's raw final items and model images are not handed on: the
    // images of the answer come with the run's final response.
    return true;
  }

  // A transport error after content ends the reading; others are tolerated up to a count in a row.
  bool on_error(const llm::ErrorItem& error) {
    ++consecutive_errors_;
    const std::string& raw = error.message;
    const std::string cleaned = strip_internal_prefixes(raw);
    last_error_ = cleaned;
    current_error_ = cleaned;
    // A broken body after text ends the reading whatever the count. current_error_ stays set, so
    // the response carries the error beside the partial text. Before any text, the same error is
    // merely counted.
    if (is_transport_error(raw) && !content_.empty()) {
      LD_LOG_AT(error_level_, "⚠️ [{}] Stream decode error after receiving content, treating as stream end: {}",
                tag_, raw);
      return false;
    }
    // With a limit of 3, the first and second error in a row pass here (1 < 3, 2 < 3) and the
    // third does not.
    if (consecutive_errors_ < kMaxConsecutiveStreamErrors) {
      LD_LOG_AT(error_level_, "⚠️ [{}] Stream error ({}/{}), continuing: {}", tag_, consecutive_errors_,
                kMaxConsecutiveStreamErrors, raw);
      return true;
    }
    LD_LOG_AT(error_level_, "❌ [{}] Too many consecutive stream errors ({}): {}", tag_, consecutive_errors_, raw);
    // Leaves read_all at once, so finish is not reached and reasoning gathered so far goes with
    // the reading.
    if (content_.empty()) throw Error(cleaned);
    LD_LOG_AT(error_level_, "⚠️ [{}] Returning partial content ({} chars) due to stream errors", tag_,
              content_.size());
    return false;
  }

  bool on_text(llm::TextDelta& text) {
    // Even an empty text delta closes the reasoning stretch, which is why this comes before the
    // empty check.
    if (in_reasoning_) {
      in_reasoning_ = false;
      LD_LOG_INFO("💡 [{}] Reasoning ended", tag_);
    }
    if (text.text.empty()) return true;
    const bool cut = cut_at_limit(text.text, content_.size(), "Response");
    // Nothing of the piece fitted, so the callback is spared an empty text chunk.
    if (cut && text.text.empty()) return false;
    // Appended before the callback runs, because the next line moves the text away.
    content_ += text.text;
    const bool handed = hand_on(std::move(text.text), StreamChunkType{StreamChunkType::Text{}});
    return handed && !cut;
  }

  bool on_tool_call(const llm::ToolCallItem& call) {
    std::string input;
    try {
      input = to_compact_json(call.call.arguments);
    } catch (...) {
      // Arguments that cannot be written as JSON reach the callback as an empty object, so one bad
      // call does not break off the reading.
      input = "{}";
    }
    LD_LOG_INFO("🔧 [{}] Tool call: {} (id: {})", tag_, call.call.name, call.call.id);
    return hand_on("", StreamChunkType{StreamChunkType::ToolCall{
                           ToolCallInfo{call.call.id, call.call.name, std::move(input), call.call.call_id}}});
  }

  // A whole reasoning block: a block seen before under its id is replaced, silently.
  bool on_reasoning_block(const llm::ReasoningItem& block) {
    reasoning_started();
    std::string joined;
    for (auto& part : reasoning_text_parts(block.reasoning.content)) joined += part;
    // A block with no readable part leaves no entry, though it has already marked reasoning as
    // started.
    if (joined.empty()) return true;
    const std::string id = block.reasoning.id.value_or("");
    // The block's text was usually handed on before, delta by delta. Replacing the entry keeps the
    // stored text complete, and not calling the callback keeps the reader from getting it twice.
    if (ReasoningEntry* entry = entry_for(id)) {
      entry->text = std::move(joined);
      return true;
    }
    reasoning_.push_back(ReasoningEntry{id, joined});
    return hand_on(std::move(joined), StreamChunkType{StreamChunkType::Reasoning{}});
  }

  bool on_reasoning_delta(llm::ReasoningDelta& delta) {
    reasoning_started();
    if (delta.delta.empty()) return true;
    // Measured against the reasoning deltas of all ids together and apart from the visible text,
    // so long reasoning takes no room from the answer.
    const bool cut = cut_at_limit(delta.delta, reasoning_bytes_, "Reasoning");
    if (cut && delta.delta.empty()) return false;
    reasoning_bytes_ += delta.delta.size();
    // Deltas of interleaved blocks are sorted by id: pieces for a, b, a give two entries, with a
    // first.
    if (ReasoningEntry* entry = entry_for(delta.id)) {
      entry->text += delta.delta;
    } else {
      reasoning_.push_back(ReasoningEntry{delta.id, delta.delta});
    }
    const bool handed = hand_on(std::move(delta.delta), StreamChunkType{StreamChunkType::Reasoning{}});
    return handed && !cut;
  }

  bool on_tool_result(const llm::ToolResultItem& result) {
    std::string output = agent::tool_result_text(result.result.content);
    LD_LOG_INFO("📦 [{}] Tool result received (id: {}, {} chars)", tag_, result.result.id, output.size());
    return hand_on("", StreamChunkType{StreamChunkType::ToolResult{result.result.id, std::move(output)}});
  }

  bool on_final(const llm::FinalResponse& final) {
    // Only the last turn decides: an earlier turn cut at its limit was followed by another, so the
    // reply did not end there.
    truncated_ = !final.turns.empty() && final.turns.back().finish_reason == "length";
    if (truncated_) LD_LOG_WARN("✂️ [{}] Response stopped at the output token limit (max_tokens)", tag_);
    if (final.usage.input_tokens != 0 || final.usage.output_tokens != 0) {
      LD_LOG_INFO("📊 [{}] Usage: {} input, {} output tokens", tag_, final.usage.input_tokens,
                  final.usage.output_tokens);
    }
    for (std::string& url : image_data_urls(final.content)) {
      LD_LOG_INFO("🖼️ [{}] Image received ({} bytes)", tag_, url.size());
      // The address is needed twice, as the text and inside the chunk, so it is copied before the
      // original is moved.
      std::string text = url;
      if (!hand_on(std::move(text), StreamChunkType{StreamChunkType::Image{std::move(url)}})) return false;
    }
    return true;
  }

  // Keeps of `piece` what fits beside the `held` bytes under kMaxReplyBytes, cut between characters;
  // true when it was cut, and the rest of the stream is then not read.
  bool cut_at_limit(std::string& piece, size_t held, std::string_view what) {
    // Both callers add only what this method has let through, so `held` stays within the limit and
    // the subtraction below cannot wrap. A piece that fills the limit exactly is not cut. With
    // 4,194,300 bytes held, a piece of two three-byte characters has room for 4 bytes and keeps 3,
    // one whole character.
    if (held + piece.size() <= kMaxReplyBytes) return false;
    piece.resize(utf8::floor_char_boundary(piece, kMaxReplyBytes - held));
    cut_off_ = true;
    LD_LOG_WARN("✂️ [{}] {} cut off at {} bytes, the longest reply kept", tag_, what, kMaxReplyBytes);
    stream_.close();
    return true;
  }

  bool hand_on(std::string text, StreamChunkType chunk) {
    if (on_chunk_(std::move(text), std::move(chunk))) return true;
    LD_LOG_INFO("🛑 [{}] Callback signaled cancellation", tag_);
    // Set here for every kind of chunk, so a refusal by the callback ends the run as a
    // cancellation does, without a notice, even when the same piece was also cut.
    stopped_ = true;
    return false;
  }

  void reasoning_started() {
    // Logs once per stretch; text in between ends the stretch, and later reasoning opens a new
    // one.
    if (in_reasoning_) return;
    in_reasoning_ = true;
    LD_LOG_INFO("💡 [{}] Reasoning started", tag_);
  }

  // The pointer is good only until reasoning_ grows, so callers use it before adding an entry.
  ReasoningEntry* entry_for(const std::string& id) {
    for (auto& entry : reasoning_) {
      if (entry.id == id) return &entry;
    }
    return nullptr;
  }

  // The notice a reply that was not stopped ends on, if any: the size cut, the last error, the
  // output limit.
  std::optional<std::string> ending_error(bool limit_sent) const {
    if (stopped_) {
      LD_LOG_WARN("⚠️ [{}] Stream was cancelled", tag_);
      return std::nullopt;
    }
    std::optional<std::string> error;
    // The first match wins. An error followed by a good item is no longer in current_error_ and
    // gives no notice; one that was the last item before the end does, and goes before the output
    // limit.
    if (cut_off_) {
      error = std::string(kReplySizeNotice);
    } else if (current_error_) {
      error = current_error_;
    } else if (truncated_) {
      error = std::string(limit_sent ? kMaxTokensNotice : kServerLengthNotice);
    }
    if (error) {
      LD_LOG_AT(error_level_, "⚠️ [{}] Stream ended on an error after partial output: {}", tag_, *error);
    } else {
      LD_LOG_INFO("✅ [{}] Stream completed successfully", tag_);
    }
    return error;
  }

  llm::CompletionStream& stream_;
  ChunkCallback& on_chunk_;
  std::string_view tag_;
  log::Level error_level_;
  std::string content_;
  std::vector<ReasoningEntry> reasoning_;
  // Bytes of reasoning deltas kept so far, over all ids.
  size_t reasoning_bytes_ = 0;
  uint32_t consecutive_errors_ = 0;
  // The latest error of the whole run, kept for finish to throw when no text came.
  std::optional<std::string> last_error_;
  // The error the stream stands on now; cleared by the next item that is not an error.
  std::optional<std::string> current_error_;
  bool in_reasoning_ = false;
  bool stopped_ = false;
  bool truncated_ = false;
  bool cut_off_ = false;  // at kMaxReplyBytes
};

}  // namespace

ChatResponse stream_agent_with(llm::Agent agent, llm::Message prompt, std::vector<llm::Message> history,
                               const runtime::CancellationToken& cancel, std::string_view tag, bool quiet_errors,
                               ChunkCallback on_chunk) {
  const log::Level error_level = quiet_errors ? log::Level::Debug : log::Level::Error;
  LD_LOG_INFO("🤖 [{}] Agent created, starting stream chat", tag);
  // Has to be read before the next line moves the agent into the runner.
  const bool limit_sent = output_limit_sent(agent);
  llm::MultiTurnRunner runner(std::make_shared<const llm::Agent>(std::move(agent)), std::move(prompt));
  runner.history(std::move(history)).max_turns(kMaxAgentTurns);
  llm::CompletionStream stream = runner.stream(cancel);
  StreamReading reading(stream, on_chunk, tag, error_level);
  LD_LOG_INFO("📥 [{}] Processing stream...", tag);
  reading.read_all(cancel);
  return reading.finish(limit_sent);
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

// Quiet concerns the log level alone: errors are thrown or returned just as in the other entry
// points.
ChatResponse stream_chat_reporting_errors(llm::Agent agent, llm::Message prompt, std::vector<llm::Message> history,
                                          const runtime::CancellationToken& cancel, std::string_view log_tag,
                                          ChunkCallback on_chunk) {
  return stream_agent_with(std::move(agent), std::move(prompt), std::move(history), cancel, log_tag, true,
                           std::move(on_chunk));
}

}  // namespace lumadrift::app
