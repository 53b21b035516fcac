#include "app/src/turn/replay_steps.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "platform/sqlite/connection.h"
#include "platform/sqlite/statement.h"

namespace lumadrift::app::chat {
namespace {

// SQLite's default limit on bound parameters is far above this; the attachment batch uses the same.
constexpr size_t kChunk = 800;

void for_each_chunk(sqlite::Connection& conn, const std::vector<std::string>& ids, std::string_view select,
                    const std::function<void(const sqlite::Statement&)>& row) {
  for (size_t begin = 0; begin < ids.size(); begin += kChunk) {
    const size_t n = std::min(kChunk, ids.size() - begin);
    std::string placeholders;
    for (size_t i = 0; i < n; ++i) placeholders += i == 0 ? "?" : ",?";
    auto st = conn.prepare(fmt::format(fmt::runtime(select), placeholders));
    for (size_t i = 0; i < n; ++i) st.bind(static_cast<int>(i + 1), ids[begin + i]);
    while (st.step()) row(st);
  }
}

}  // namespace

std::unordered_map<std::string, ReplaySteps> read_replay_steps(const Database& db,
                                                               const std::vector<std::string>& message_ids) {
  std::unordered_map<std::string, ReplaySteps> out;
  if (message_ids.empty()) return out;
  auto conn = db.main().acquire();

  for_each_chunk(*conn, message_ids,
                 "SELECT id, call_id, message_id, tool_name, tool_input, tool_output, display_order, created_at "
                 "FROM tool_calls WHERE deleted_at IS NULL AND message_id IN ({}) "
                 "ORDER BY message_id, display_order, created_at",
                 [&](const sqlite::Statement& st) {
                   models::ToolCall call;
                   call.id = st.get<std::string>(0);
                   call.call_id = st.get<std::optional<std::string>>(1);
                   call.message_id = st.get<std::string>(2);
                   call.tool_name = st.get<std::string>(3);
                   call.tool_input = st.get<std::optional<std::string>>(4);
                   call.tool_output = st.get<std::optional<std::string>>(5);
                   call.display_order = static_cast<int32_t>(st.get<std::optional<int64_t>>(6).value_or(0));
                   call.created_at = st.get<std::string>(7);
                   out[call.message_id].tool_calls.push_back(std::move(call));
                 });
  for_each_chunk(*conn, message_ids,
                 "SELECT message_id, content, display_order, created_at FROM thinking_steps "
                 "WHERE deleted_at IS NULL AND message_id IN ({}) ORDER BY message_id, display_order, created_at",
                 [&](const sqlite::Statement& st) {
                   models::ThinkingStep step;
                   step.message_id = st.get<std::string>(0);
                   step.content = st.get<std::string>(1);
                   step.display_order = static_cast<int32_t>(st.get<std::optional<int64_t>>(2).value_or(0));
                   step.created_at = st.get<std::string>(3);
                   out[step.message_id].thinking.push_back(std::move(step));
                 });

  std::vector<std::string> with_calls;
  for (const auto& [id, steps] : out)
    if (!steps.tool_calls.empty()) with_calls.push_back(id);
  for_each_chunk(*conn, with_calls,
                 "SELECT message_id, content, display_order, created_at FROM content_blocks "
                 "WHERE deleted_at IS NULL AND message_id IN ({}) ORDER BY message_id, display_order, created_at",
                 [&](const sqlite::Statement& st) {
                   models::ContentBlock block;
                   block.message_id = st.get<std::string>(0);
                   block.content = st.get<std::string>(1);
                   block.display_order = static_cast<int32_t>(st.get<std::optional<int64_t>>(2).value_or(0));
                   block.created_at = st.get<std::string>(3);
                   out[block.message_id].content_blocks.push_back(std::move(block));
                 });
  return out;
}

}  // namespace lumadrift::app::chat
