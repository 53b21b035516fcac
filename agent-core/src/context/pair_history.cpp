/*
 * Flattens stored rows into a message list in which tool calls are followed by their results.
 * User, system and tool rows map to one message each, while an assistant row with calls unfolds
 * into several: two calls and a closing text give four messages. Row order is kept.
 */
#include "agent-core/src/context/pair_history.h"

#include "platform/base/utf8.h"

namespace lumadrift::agent::context {

bool is_blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }

std::vector<PairedMessage> pair_history(const std::vector<HistoryRow>& rows) {
  std::vector<PairedMessage> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    switch (row.role) {
      case ChatRole::User:
        out.push_back(PairedMessage{.role = ChatRole::User, .content = row.content, .images = row.images});
        break;
      case ChatRole::System: out.push_back(PairedMessage{.role = ChatRole::System, .content = row.content}); break;
      case ChatRole::Tool: out.push_back(PairedMessage{.role = ChatRole::Tool, .content = row.content}); break;
      case ChatRole::Assistant: {
        if (row.tool_calls.empty()) {
          out.push_back(PairedMessage{.role = ChatRole::Assistant, .content = row.content, .reasoning = row.reasoning});
          break;
        }
        // Carries the text from `call_text` and the row's reasoning; the closing message below
        // doesn't repeat the reasoning.
        PairedMessage calls{.role = ChatRole::Assistant, .content = row.call_text, .reasoning = row.reasoning};
        calls.tool_calls.reserve(row.tool_calls.size());
        for (const auto& call : row.tool_calls)
          calls.tool_calls.push_back(PairedToolCall{call.id, call.name, call.input, call.call_id});
        out.push_back(std::move(calls));
        // Runs in the order of the calls and gives each one a result, with a fixed text where no
        // output was stored, so no call is left unanswered.
        for (const auto& call : row.tool_calls) {
          out.push_back(PairedMessage{.role = ChatRole::Tool,
                                      .content = call.output ? *call.output : std::string(kInterruptedToolResult),
                                      .tool_call_id = call.id,
                                      .call_id = call.call_id});
        }
        // `content` comes after the results; when blank, it adds no empty message.
        if (!is_blank(row.content)) out.push_back(PairedMessage{.role = ChatRole::Assistant, .content = row.content});
        break;
      }
    }
  }
  return out;
}

}  // namespace lumadrift::agent::context
