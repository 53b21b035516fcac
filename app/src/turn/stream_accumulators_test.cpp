/*
 * Feeds hand-made chunks to the chunk callback and checks both the accumulators and the events it
 * emits. The harness shares the accumulators and the cancellation token with the handler, so a
 * test can inspect the state or stop the turn between chunks. The last test calls the MCP naming
 * functions directly.
 */
#include "app/src/turn/stream_accumulators.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/src/turn/tool_display.h"

namespace lumadrift::app {
namespace {

using nlohmann::json;

// The emitter captures `this`, so a copied or moved harness would still record into the old
// object; the tests build theirs in place. acc, cancel and servers stand before handler because
// members are initialized in declaration order and its initializer reads them.
struct Harness {
  std::shared_ptr<StreamAccumulators> acc = std::make_shared<StreamAccumulators>();
  std::vector<std::pair<std::string, json>> events;
  runtime::CancellationToken cancel;
  McpToolServers servers;
  StreamChunkHandler handler{
      acc, [this](std::string_view name, const json& payload) { events.emplace_back(std::string(name), payload); },
      "conv", cancel, std::make_shared<const McpToolServers>(servers)};

  bool text(std::string t) { return handler(std::move(t), StreamChunkType{StreamChunkType::Text{}}); }
  bool reasoning(std::string t) { return handler(std::move(t), StreamChunkType{StreamChunkType::Reasoning{}}); }
  bool call(std::string id, std::string name = "read", std::string input = "{}") {
    return handler("", StreamChunkType{StreamChunkType::ToolCall{ToolCallInfo{id, name, input, std::nullopt}}});
  }
  bool result(std::string id, std::string out) {
    return handler("", StreamChunkType{StreamChunkType::ToolResult{id, out}});
  }
  bool image(std::string url) { return handler(url, StreamChunkType{StreamChunkType::Image{url}}); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events) out.push_back(name);
    return out;
  }
};

using Pairs = std::vector<std::pair<int32_t, std::string>>;

TEST(StreamChunks, SegmentsTakeNumbersFromOneCounter) {
  Harness h;
  h.reasoning("r1");
  h.text("t1");
  h.call("c1");
  h.result("c1", "out");
  h.reasoning("r2");
  h.text("t2");
  // r1 takes 0 as it opens; t1 takes 1 only when the call closes it, and the call takes 2. r2
  // opens with 3 but is not in thinking_segments, since the text after it does not flush it. t2 is
  // still open and has no number.
  EXPECT_EQ(h.acc->thinking_segments, (Pairs{{0, "r1"}}));
  EXPECT_EQ(h.acc->content_blocks, (Pairs{{1, "t1"}}));
  EXPECT_EQ(h.acc->tool_calls.at("c1").display_order, 2);
  EXPECT_EQ(h.acc->tool_calls.at("c1").tool_output, "out");
  EXPECT_EQ(h.acc->reasoning_display_order, 3);
  EXPECT_EQ(h.acc->current_segment(), "t2");
  EXPECT_EQ(h.names(), (std::vector<std::string>{"reasoning-started", "chat-stream-reasoning", "chat-stream",
                                                 "tool-call-started", "tool-call-completed", "reasoning-started",
                                                 "chat-stream-reasoning", "chat-stream"}));
  for (const auto& [name, payload] : h.events) EXPECT_EQ(payload["conversation_id"], "conv") << name;

  // Blank text is never flushed: it takes no number and begins the next segment.
  Harness blank;
  blank.text("  ");
  blank.reasoning("r");
  blank.text("x");
  EXPECT_TRUE(blank.acc->content_blocks.empty());
  EXPECT_EQ(blank.acc->reasoning_display_order, 0);
  EXPECT_EQ(blank.acc->current_segment(), "  x");
}

TEST(StreamChunks, ToolResultsImagesAndCancellation) {
  Harness h;
  // A result whose call was never announced is dropped without an event, yet the answer is true,
  // so the stream goes on.
  EXPECT_TRUE(h.result("unknown", "out"));
  EXPECT_TRUE(h.events.empty());

  // Two distinct images of almost the same size both reach the user; the same one twice does not.
  const std::string a = "data:image/png;base64," + std::string(1000, 'A');
  // Both URLs have 1,022 characters and share the first 22, so a duplicate check by length or by
  // that prefix would drop b.
  const std::string b = "data:image/png;base64," + std::string(999, 'B') + "C";
  h.image(a);
  h.image(b);
  h.image(a);
  EXPECT_EQ(h.acc->images, (std::vector<std::string>{a, b}));
  EXPECT_EQ(h.names(), (std::vector<std::string>{"chat-stream-image", "chat-stream-image"}));

  h.cancel.cancel();
  EXPECT_FALSE(h.text("late"));
  EXPECT_EQ(h.acc->full_content, "");
  EXPECT_EQ(h.events.size(), 2u);
}

TEST(ToolDisplay, McpCallsAreShownUnderTheirServer) {
  struct Case {
    std::string input, stored, display, kept;
  };
  const McpToolServers none;
  // Arguments come back with their keys sorted, so a precedes path. Missing arguments become an
  // empty object, but an explicit null stays null. An array parses yet has no fields, so server
  // and tool fall back; unparsable text leaves name and input untouched.
  for (const Case& c : {Case{R"({"server":"Files Hub","tool":"list_dir","arguments":{"path":"/","a":1}})",
                             "Files Hub/list_dir", "mcp__Files-Hub__list_dir", R"({"a":1,"path":"/"})"},
                        Case{R"({"tool":"list_dir"})", "unknown/list_dir", "mcp__unknown__list_dir", "{}"},
                        Case{R"({"server":"s","arguments":null})", "s/mcp_tool_use", "mcp__s__mcp_tool_use", "null"},
                        Case{"[1,2]", "unknown/mcp_tool_use", "mcp__unknown__mcp_tool_use", "{}"},
                        Case{"not json", "mcp_tool_use", "mcp_tool_use", "not json"}}) {
    const ToolDisplay d = resolve_tool_display("mcp_tool_use", c.input, none);
    EXPECT_EQ(d.stored_name, c.stored) << c.input;
    EXPECT_EQ(d.display_name, c.display) << c.input;
    EXPECT_EQ(d.input, c.kept) << c.input;
  }
  EXPECT_EQ(sanitize_server_name("My Server (prod)"), "My-Server--prod");
  EXPECT_EQ(sanitize_server_name("(x)"), "x");
  EXPECT_EQ(sanitize_server_name("files_api"), "files-api");
  EXPECT_EQ(sanitize_server_name("\xe6\x96\x87\xe4\xbb\xb6"), "");
  // One three-byte character gives one dash, not three. The literal is split because the hex
  // escape would otherwise take the b as another digit.
  EXPECT_EQ(sanitize_server_name("a\xe6\x96\x87"
                                 "b"),
            "a-b");
  EXPECT_EQ(mcp_display_name_from_stored("a/b/c", none), "mcp__a__b/c");
  EXPECT_EQ(mcp_display_name_from_stored("/x", none), "mcp____x");
  EXPECT_EQ(mcp_display_name_from_stored("read", none), "read");
  // The server name sanitizes to nothing, so the separators before and after it meet as four
  // underscores.
  EXPECT_EQ(mcp_display_name("t", McpToolServers{{"t", "\xe6\x96\x87"}}), "mcp____t");
}

}  // namespace
}  // namespace lumadrift::app
