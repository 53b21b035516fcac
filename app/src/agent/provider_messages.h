#pragma once
// Stored messages (ChatMessage and its parts) converted into the provider-neutral messages of the
// LLM layer, one message at a time. Pure functions: they never fail and never log.
//
// What providers refuse never leaves here: a text that is empty or only white space is left out
// whenever the message has another item (a message is never empty), and a tool result carries the
// name of the tool whose call it answers when that is known.

#include <optional>
#include <string>
#include <vector>

#include "app/src/agent/chat_message.h"
#include "platform/llm/message.h"

namespace lumadrift::app {

// The text, then one document per file ("<document>\n<filename>..."), then one image per image.
llm::Message build_user_message(const std::string& text, const std::vector<ImageData>& images,
                                const std::vector<FileData>& files);
// The reasoning (when not empty), then the text.
llm::Message build_assistant_message(const std::string& text, const std::optional<std::string>& reasoning);
// The reasoning (when not empty), the text (when not blank), then the tool calls in order.
llm::Message build_assistant_message_with_tool_calls(const std::string& text, const std::vector<ToolCallData>& calls,
                                                     const std::optional<std::string>& reasoning);
// One tool result; image data-URL lines of the output travel as image items. An empty id without a
// provider call id gets a fresh one.
llm::Message build_tool_result_message(const std::string& tool_call_id, const std::optional<std::string>& call_id,
                                       const std::string& output, const std::string& tool_name = {});

// The message a stored ChatMessage becomes (by role; an unknown role is a user message). A "system"
// message becomes a user message "[System]: {}".
llm::Message convert_chat_message(const ChatMessage& message);

}  // namespace lumadrift::app
