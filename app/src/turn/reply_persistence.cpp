/*
 * Writes a finished reply to the database in stages. store_reply inserts the message row first,
 * since images and steps refer to its id, and then stores the generated images. Text and reasoning
 * still open in the accumulators are moved into their lists before the steps are written, so the
 * tail of the stream is stored too. The steps go in under one transaction, with a second pass row
 * by row if the commit fails. Failed images are only logged, while failed steps are also counted
 * in lost_steps. Compaction comes last and runs detached.
 */
#include "app/src/turn/reply_persistence.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent-core/src/providers/thinking.h"
#include "app/src/db/attachments.h"
#include "app/src/db/messages.h"
#include "app/src/db/steps.h"
#include "app/src/turn/compaction.h"
#include "platform/base/encoding.h"
#include "platform/base/time.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {
namespace {

bool blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }

// A failure to decode, write, record or link is logged and ends the work on that image alone, so
// the remaining ones are still tried.
void store_generated_images(const AppState& state, const AppDirs& dirs, const std::string& message_id,
                            const std::vector<std::string>& urls) {
  const Database& db = *state.db;
  for (size_t i = 0; i < urls.size(); ++i) {
    // Names and log lines count from 1, while the link below uses the index from 0: the second
    // image is generated-image-2 at position 1.
    const size_t n = i + 1;
    auto parsed = parse_image_data_url(urls[i]);
    if (auto* error = std::get_if<DataUrlError>(&parsed)) {
      switch (*error) {
        case DataUrlError::NotDataUrl: LD_LOG_ERROR("Generated image {} is not a data URL, skipping", n); break;
        case DataUrlError::InvalidFormat: LD_LOG_ERROR("Invalid data URL format for generated image {}", n); break;
        case DataUrlError::DecodeError:
          LD_LOG_ERROR("Failed to decode generated image {}: {}", n, "invalid base64 data");
          break;
      }
      continue;
    }
    const DecodedDataUrl& image = std::get<DecodedDataUrl>(parsed);
    const std::string hash = hash_bytes(image.bytes);
    const std::string extension(get_extension_for_content_type(image.media_type));
    const std::string file_name = fmt::format("generated-image-{}.{}", n, extension);
    // When a file with the same hash is already recorded, its path is reused and nothing is
    // written to disk.
    std::optional<std::string> storage_path;
    try {
      if (auto existing = db::find_file_by_hash(db, hash)) storage_path = existing->storage_path;
    } catch (const std::exception&) {
      // A failed look-up counts as finding none.
    }
    if (!storage_path) {
      storage_path = generate_file_storage_path(hash, extension);
      try {
        write_binary(dirs, *storage_path, image.bytes);
      } catch (const std::exception& e) {
        LD_LOG_ERROR("Failed to save generated image {}: {}", n, e.what());
        continue;
      }
    }
    // A new record is made for this image even when the path is a reused one; it is declared
    // outside the try because the link needs its id.
    models::FileAttachment row;
    try {
      row = db::create_file_attachment(db, models::CreateFileAttachmentRequest{file_name,
                                                                               static_cast<int64_t>(image.bytes.size()),
                                                                               image.media_type, *storage_path, hash});
    } catch (const std::exception& e) {
      LD_LOG_ERROR("Failed to create file record for generated image {}: {}", n, e.what());
      continue;
    }
    try {
      db::link_message_attachment(db, message_id, row.id, static_cast<int32_t>(i));
      LD_LOG_INFO("🖼️ [streaming] Saved generated image attachment: {} -> {}", file_name, row.id);
    } catch (const std::exception& e) {
      LD_LOG_ERROR("Failed to link generated image to message: {}", e.what());
    }
  }
}

// The "saved" lines of a reply's steps: written at once, or held until their transaction commits
// (a rolled-back step was never saved). Failures are counted and logged at once.
struct StepLog {
  bool deferred = false;
  std::vector<std::string> lines;
  size_t failures = 0;
  void saved(std::string line) {
    if (deferred)
      lines.push_back(std::move(line));
    else
      LD_LOG_INFO("{}", line);
  }
  void flush() {
    for (const auto& line : lines) LD_LOG_INFO("{}", line);
    lines.clear();
  }
  void failed() { ++failures; }
};

// Reasoning segments, tool calls, the text blocks of a reply with tools and the whole reasoning.
void write_reply_steps(sqlite::Connection& conn, const std::string& id, const ReplyTarget& target,
                       const StreamOutcome& outcome, const StreamAccumulators& acc, StepLog& log) {
  // Each insert below has its own try, so a refused row neither stops the rest nor throws. The
  // caller learns of it through log.failures, and the same lists can be written again by a second
  // call.
  if (!acc.thinking_segments.empty()) {
    LD_LOG_INFO("💾 [agent_streaming] Saving {} reasoning block(s) to database", acc.thinking_segments.size());
  }
  for (const auto& [order, text] : acc.thinking_segments) {
    // Blank segments are passed over without counting as failures.
    if (blank(text)) continue;
    try {
      insert_thinking_step(conn, id, text, std::string("llm"), order);
      log.saved(fmt::format("✅ [agent_streaming] Thinking step saved with display_order: {}", order));
    } catch (const std::exception& e) {
      LD_LOG_ERROR("Failed to save thinking step: {}", e.what());
      log.failed();
    }
  }

  if (!acc.tool_calls.empty()) {
    LD_LOG_INFO("💾 [agent_streaming] Saving {} tool call(s) to database", acc.tool_calls.size());
  }
  // Takes the place of a null server list, so the name look-up has something to read; it must live
  // as long as the reference below.
  const McpToolServers no_servers;
  const McpToolServers& servers = target.mcp_tool_servers ? *target.mcp_tool_servers : no_servers;
  for (const auto& [call_id, call] : acc.tool_calls) {
    models::CreateToolCallRequest req;
    req.call_id = call.call_id;
    req.message_id = id;
    req.tool_name = mcp_display_name_from_stored(call.tool_name, servers);
    req.tool_input = call.tool_input;
    req.tool_output = call.tool_output;
    // The order of the tests matters. A call with output, even an empty one, is "success" although
    // the turn was cancelled later. Without output, a cancel wins over a stream error, and
    // "pending" is left for a turn that ended with neither.
    req.status = call.tool_output        ? "success"
                 : outcome.cancelled     ? "cancelled"
                 : !outcome.stream_error ? "pending"
                                         : "error";
    req.display_order = call.display_order;
    // This is the time of storing, not the moment the tool finished; a call without output gets no
    // completion time.
    if (call.tool_output) req.completed_at = now_rfc3339();
    try {
      // The map key is offered as the row's id, apart from the call_id stored above. The look-up
      // sits inside the try, so its failure counts as a lost step as well.
      req.id = unused_tool_call_id(conn, call_id);
      const std::string stored_id = insert_tool_call(conn, req);
      log.saved(fmt::format("✅ [agent_streaming] Tool call saved: {} ({}) with display_order: {}", req.tool_name,
                            stored_id, call.display_order));
    } catch (const std::exception& e) {
      LD_LOG_ERROR("❌ [agent_streaming] Failed to save tool call {}: {}", call_id, e.what());
      log.failed();
    }
  }

  // A reply without tool calls keeps its text in the message alone.
  if (!acc.tool_calls.empty() && !acc.content_blocks.empty()) {
    LD_LOG_INFO("💾 [agent_streaming] Saving {} content block(s) to database", acc.content_blocks.size());
    for (const auto& [order, text] : acc.content_blocks) {
      if (blank(text)) continue;
      // Thinking written inline in the text is split off and stored as a step of its own. Both
      // parts keep the block's display order, so one block can give two rows, or two counted
      // failures.
      const agent::ParsedThinking parsed = agent::parse_thinking_content(text);
      if (parsed.thinking && !blank(*parsed.thinking)) {
        try {
          insert_thinking_step(conn, id, *parsed.thinking, std::string("llm"), order);
          log.saved(fmt::format(
              "✅ [agent_streaming] XML thinking extracted from content block, saved with display_order: {}", order));
        } catch (const std::exception& e) {
          LD_LOG_ERROR("❌ [agent_streaming] Failed to save XML thinking step: {}", e.what());
          log.failed();
        }
      }
      if (!blank(parsed.content)) {
        try {
          const std::string block =
              insert_content_block(conn, models::CreateContentBlockRequest{id, parsed.content, order});
          log.saved(fmt::format("✅ [agent_streaming] Content block saved ({}) with display_order: {}", block, order));
        } catch (const std::exception& e) {
          LD_LOG_ERROR("❌ [agent_streaming] Failed to save content block: {}", e.what());
          log.failed();
        }
      }
    }
  }

  // The whole reasoning is a fallback for a stream that left no segments; storing it beside them
  // would repeat the same text.
  if (acc.thinking_segments.empty() && outcome.reasoning && !outcome.reasoning->empty()) {
    try {
      insert_thinking_step(conn, id, *outcome.reasoning, std::string("llm"), 0);
    } catch (const std::exception& e) {
      LD_LOG_ERROR("Failed to save thinking step: {}", e.what());
      log.failed();
    }
  }
}

// How many steps the reply has to store, for a report when none of them could be written.
size_t step_count(const StreamAccumulators& acc, const StreamOutcome& outcome) {
  // Follows the conditions of write_reply_steps without its blank checks. Two segments, three
  // calls and four blocks give 9; without the calls the blocks are not counted and the result is
  // 2.
  size_t n = acc.thinking_segments.size() + acc.tool_calls.size();
  if (!acc.tool_calls.empty()) n += acc.content_blocks.size();
  if (acc.thinking_segments.empty() && outcome.reasoning && !outcome.reasoning->empty()) ++n;
  return n;
}

}  // namespace

std::variant<DecodedDataUrl, DataUrlError> parse_image_data_url(std::string_view url) {
  if (url.size() < 5 || !url.starts_with("data:")) return DataUrlError::NotDataUrl;
  const size_t comma = url.find(',');
  if (comma == std::string_view::npos) return DataUrlError::InvalidFormat;
  // For "data:image/png;base64,AAAA" the comma is at 21, so the 16 characters from 5 on give
  // "image/png;base64". The cut at ";" leaves "image/png", and "AAAA" decodes to three bytes.
  std::string_view header = url.substr(5, comma - 5);
  // Without a ";" find returns npos and the whole header is kept as the media type.
  header = header.substr(0, header.find(';'));
  auto bytes = base64_decode(url.substr(comma + 1));
  if (!bytes) return DataUrlError::DecodeError;
  return DecodedDataUrl{std::string(header), std::move(*bytes)};
}

void spawn_post_turn_compaction(const AppState& state, const std::string& conversation_id) {
  // The state and the id are captured by value, because the detached task can outlive the
  // references passed in.
  runtime::spawn_blocking([state = state, conversation_id] {
    chat::run_post_turn_compaction(state, conversation_id);
  }).detach();
}

StoredReply store_reply(const AppState& state, const AppDirs& dirs, const ReplyTarget& target,
                        const StreamOutcome& outcome, StreamAccumulators& acc) {
  const Database& db = *state.db;
  const std::vector<std::string> images = acc.images;

  models::CreateMessageRequest request;
  request.conversation_id = target.conversation_id;
  request.parent_id = target.user_message_id;
  // When both ids are set the model wins, for the type here and for the sender id below alike.
  request.sender_type = target.model_db_id ? "model" : "assistant";
  request.sender_id = target.model_db_id ? target.model_db_id : target.assistant_db_id;
  // A reply with neither visible text nor images is stored as a single space; with images its
  // content is kept as it is, even when empty.
  request.content = !blank(outcome.content) || !images.empty() ? outcome.content : " ";
  request.tokens = outcome.tokens;
  StoredReply stored{db::create_message(db, request), 0};
  const std::string& id = stored.message.id;

  store_generated_images(state, dirs, id, images);

  // The stream may end inside a segment that no later chunk closed. Open reasoning keeps the order
  // it took when it began, while the trailing text takes a new one. Neither source is cleared
  // afterwards, so store_reply is to be called once per set of accumulators.
  if (!blank(acc.current_reasoning) && acc.reasoning_display_order >= 0) {
    acc.thinking_segments.emplace_back(acc.reasoning_display_order, acc.current_reasoning);
  }
  if (!blank(acc.current_segment())) {
    acc.content_blocks.emplace_back(acc.take_display_order(), std::string(acc.current_segment()));
  }

  // The steps share one transaction: a long reply has dozens of them, and a commit each cost most of
  // the time between the stream's end and the stored reply. Their "saved" lines wait for the
  // commit; a commit that fails is tried once more step by step, and what is lost then is counted
  // for the page.
  try {
    auto conn = db.main().acquire();
    std::optional<sqlite::Transaction> batch;
    try {
      // Immediate mode asks SQLite for the write lock now, so a busy database shows up here,
      // before any step is written. The batch then stays empty and each insert commits by itself.
      batch.emplace(*conn, sqlite::Transaction::Mode::Immediate);
    } catch (const std::exception& e) {
      LD_LOG_WARN("⚠️ [agent_streaming] Storing the reply's steps one by one: {}", e.what());
    }
    StepLog log{.deferred = batch.has_value()};
    write_reply_steps(*conn, id, target, outcome, acc, log);
    // A refused row does not hold back the commit: the others are still committed and this count
    // stands.
    stored.lost_steps = log.failures;
    if (batch) {
      try {
        batch->commit();
        log.flush();
      } catch (const std::exception& e) {
        LD_LOG_ERROR("❌ [agent_streaming] Failed to save the reply's steps: {}", e.what());
        batch.reset();  // rolls back what the failed commit left open
        // The second pass tries every step again, including those refused before, so its count
        // replaces the first one instead of adding to it. The lines held by the first log are
        // dropped, since their rows were never committed.
        StepLog again{.deferred = false};
        write_reply_steps(*conn, id, target, outcome, acc, again);
        stored.lost_steps = again.failures;
      }
    }
  } catch (const std::exception& e) {
    // The message row is stored; only its steps are lost.
    LD_LOG_ERROR("❌ [agent_streaming] Failed to save the reply's steps: {}", e.what());
    // At least 1, so that landing here, for instance because no connection could be acquired, is
    // reported as a loss.
    stored.lost_steps = std::max<size_t>(1, step_count(acc, outcome));
  }

  // Started once the steps are stored, so the run counts the reply's tool calls too; only after a
  // turn that ended normally: a stopped or broken turn is no reason to rewrite the context.
  if (!outcome.cancelled && !outcome.stream_error) spawn_post_turn_compaction(state, target.conversation_id);
  return stored;
}

}  // namespace lumadrift::app
