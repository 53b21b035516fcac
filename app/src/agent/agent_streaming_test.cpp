#include "app/src/agent/agent_streaming.h"

#include <gtest/gtest.h>

#include "app/src/agent/agent_builder.h"
#include "app/src/agent/call_provider.h"
#include "app/src/agent/provider_messages.h"
#include "app/src/models/model_display_name.h"
#include "platform/llm/testing/fake_provider.h"
#include "platform/llm/testing/scripted_model.h"

namespace lumadrift::app {
namespace {

using llm::testing::BlockUntilCancelled;
using llm::testing::ScriptedModel;
using llm::testing::ScriptStep;

llm::StreamItem text(std::string t) { return llm::TextDelta{std::move(t)}; }
llm::StreamItem err(std::string t) { return llm::ErrorItem{std::move(t)}; }
llm::StreamItem delta(std::string id, std::string t) { return llm::ReasoningDelta{std::move(id), std::move(t)}; }
llm::StreamItem finish(std::string reason = "stop") { return ScriptedModel::final_item(std::move(reason)); }

struct Seen {
  std::vector<std::string> texts;
  std::vector<std::string> kinds;
};

std::string kind_of(const StreamChunkType& chunk) {
  static const char* names[] = {"text", "reasoning", "tool_call", "tool_result", "image"};
  return names[chunk.kind.index()];
}

struct DriverRun {
  std::optional<ChatResponse> response;
  std::optional<std::string> failure;
  Seen seen;
};

DriverRun drive(std::vector<ScriptStep> script, runtime::CancellationToken cancel = {},
                std::function<bool(const StreamChunkType&)> answer = {}, std::optional<uint64_t> max_tokens = {}) {
  auto model = std::make_shared<ScriptedModel>(std::vector<std::vector<ScriptStep>>{std::move(script)});
  DriverRun run;
  auto callback = [&](std::string t, StreamChunkType chunk) {
    run.seen.texts.push_back(t);
    run.seen.kinds.push_back(kind_of(chunk));
    return answer ? answer(chunk) : true;
  };
  try {
    run.response = stream_agent_with(max_tokens ? llm::AgentBuilder(model).max_tokens(*max_tokens).build()
                                                : llm::AgentBuilder(model).build(),
                                     llm::user_text("hi"), {}, cancel, "test", false, callback);
  } catch (const Error& e) {
    run.failure = e.what();
  }
  return run;
}

TEST(StreamDriver, ErrorToleranceAndTransportDrops) {
  // Each good item resets the count: two errors, text, two errors, more text.
  DriverRun tolerated =
      drive({err("HttpError: a"), err("HttpError: b"), text("Hi"), err("x"), err("y"), text("!"), finish()});
  ASSERT_TRUE(tolerated.response);
  EXPECT_EQ(tolerated.response->content, "Hi!");
  EXPECT_EQ(tolerated.response->error, std::nullopt);

  // The third error in a row before any text fails the run with its cleaned text.
  DriverRun three = drive({err("CompletionError: one"), err("CompletionError: two"),
                           err("CompletionError: ProviderError: three"), text("never")});
  EXPECT_EQ(three.failure, "three");
  EXPECT_TRUE(three.seen.texts.empty());

  // With content, the third error ends the run with the partial text.
  DriverRun partial = drive({text("part"), err("e1"), err("e2"), err("CompletionError: e3"), text("never")});
  ASSERT_TRUE(partial.response);
  EXPECT_EQ(partial.response->content, "part");
  EXPECT_EQ(partial.response->error, "e3");

  // A broken body after text ends the stream at once; before any text it is only counted.
  DriverRun dropped = drive({text("so far"), err("HttpError: connection reset"), text("never")});
  ASSERT_TRUE(dropped.response);
  EXPECT_EQ(dropped.response->content, "so far");
  EXPECT_EQ(dropped.response->error, "HttpError: connection reset");
  DriverRun early = drive({err("error reading a body"), text("ok"), finish()});
  ASSERT_TRUE(early.response);
  EXPECT_EQ(early.response->content, "ok");
  EXPECT_EQ(early.response->error, std::nullopt);
  // The markers are case-sensitive: "Connection" is not a transport error, so the run goes on.
  DriverRun capital = drive({text("a"), err("Connection refused"), text("b"), finish()});
  EXPECT_EQ(capital.response->content, "ab");

  // Errors followed only by reasoning end in a failure carrying the last error.
  DriverRun reasoning_only = drive({err("CompletionError: CompletionError: x"), delta("r", "think"), finish()});
  EXPECT_EQ(reasoning_only.failure, "x");
}

TEST(StreamDriver, StopsOnCancellationOrTheCallbacksAnswerAndKeepsReasoning) {
  runtime::CancellationToken cancelled;
  cancelled.cancel();
  DriverRun before = drive({text("never"), finish()}, cancelled);
  ASSERT_TRUE(before.response);
  EXPECT_EQ(before.response->content, "");
  EXPECT_EQ(before.response->error, std::nullopt);
  EXPECT_TRUE(before.seen.texts.empty());

  // A stop while the model is silent ends the wait at once and keeps what arrived.
  runtime::CancellationToken token;
  DriverRun stopped = drive({text("partial"), BlockUntilCancelled{}}, token, [&](const StreamChunkType&) {
    token.cancel();
    return true;
  });
  ASSERT_TRUE(stopped.response);
  EXPECT_EQ(stopped.response->content, "partial");
  EXPECT_EQ(stopped.response->error, std::nullopt);

  // The callback's false stops the run; a truncated turn's notice is then not reported.
  DriverRun refused = drive({text("a"), text("b"), finish("length")}, {}, [](const StreamChunkType&) { return false; });
  EXPECT_EQ(refused.response->content, "a");
  EXPECT_EQ(refused.seen.texts.size(), 1u);
  EXPECT_EQ(refused.response->error, std::nullopt);

  // Cut at "length": the Max Tokens advice only when the request named a limit; else the server's own.
  DriverRun truncated = drive({text("cut"), finish("length")}, {}, {}, 64);
  EXPECT_EQ(truncated.response->error, std::string(kMaxTokensNotice));
  DriverRun server_cut = drive({text("cut"), finish("length")});
  EXPECT_EQ(server_cut.response->error, std::string(kServerLengthNotice));

  // Deltas are handed on as they come; a complete block of the same id replaces the text quietly.
  llm::Reasoning block{"r1", {{llm::ReasoningPart::Kind::Text, "abcd", {}}}};
  DriverRun reasoning =
      drive({delta("r1", "ab"), delta("r1", "cd"), llm::ReasoningItem{block}, text("<think>tag</think>x"), finish()});
  EXPECT_EQ(reasoning.seen.texts, (std::vector<std::string>{"ab", "cd", "<think>tag</think>x"}));
  EXPECT_EQ(reasoning.response->thinking, "abcd");  // the provider's reasoning wins over tags
  EXPECT_EQ(reasoning.response->content, "x");

  DriverRun tags = drive({text("<think>plan</think>Answer"), finish()});
  EXPECT_EQ(tags.response->thinking, "plan");
  EXPECT_EQ(tags.response->content, "Answer");
}

// A reply is bounded: text past kMaxReplyBytes is not kept, the cut falls between characters, the
// rest of the stream is not read, and the reply says why it ends there. Reasoning has the same bound.
TEST(StreamDriver, AReplyIsCutOffAtItsBoundWithItsNotice) {
  const std::string piece = std::string(1 << 20, 'a');
  std::vector<ScriptStep> script;
  for (int i = 0; i < 4; ++i) script.push_back(text(piece));
  script.push_back(text("x\u00e9tail"));  // the cut lands inside the two bytes of the accented letter
  script.push_back(text("never read"));
  script.push_back(finish());
  // One byte short of the bound before the accented letter: it cannot be split, so it goes whole.
  script[3] = text(piece.substr(1));
  DriverRun cut = drive(script);
  ASSERT_TRUE(cut.response);
  EXPECT_EQ(cut.response->content.size(), kMaxReplyBytes);
  EXPECT_TRUE(cut.response->content.ends_with("ax"));
  EXPECT_EQ(cut.response->error, std::string(kReplySizeNotice));
  EXPECT_EQ(cut.seen.texts.back(), "x");
  EXPECT_EQ(cut.seen.texts.size(), 5u);

  DriverRun thinking =
      drive({delta("r", std::string(kMaxReplyBytes - 1, 'r')), delta("r", "st"), text("never"), finish()});
  ASSERT_TRUE(thinking.response);
  EXPECT_EQ(thinking.response->thinking->size(), kMaxReplyBytes);
  EXPECT_EQ(thinking.response->error, std::string(kReplySizeNotice));
  EXPECT_EQ(thinking.response->content, "");
}

TEST(StreamDriverHelpers, PrefixesImagesAndReasoningParts) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c :
       {Case{"CompletionError: ProviderError: Error sending request: HTTP error: 502 Bad Gateway", "502 Bad Gateway"},
        Case{"HTTP error: CompletionError: x", "CompletionError: x"},
        Case{"CompletionError: CompletionError: x", "CompletionError: x"},
        Case{" CompletionError: x", " CompletionError: x"}, Case{"HTTP error: ", ""}}) {
    EXPECT_EQ(strip_internal_prefixes(c.in), c.out) << c.in;
  }

  const std::vector<llm::AssistantContent> content = {
      llm::Text{"t"}, llm::Image{llm::SourceKind::Base64, "AAA", std::nullopt, {}, {}},
      llm::Image{llm::SourceKind::Base64, "BBB", llm::ImageMediaType::Svg, {}, {}},
      llm::Image{llm::SourceKind::Url, "https://x/y.png", std::nullopt, {}, {}},
      llm::Image{llm::SourceKind::Raw, "raw", std::nullopt, {}, {}}};
  EXPECT_EQ(image_data_urls(content), (std::vector<std::string>{"data:image/png;base64,AAA",
                                                                "data:image/svg+xml;base64,BBB", "https://x/y.png"}));

  using K = llm::ReasoningPart::Kind;
  EXPECT_EQ(reasoning_text_parts(
                {{K::Text, "a", {}}, {K::Encrypted, "e", {}}, {K::Summary, "b", {}}, {K::Redacted, "r", {}}}),
            (std::vector<std::string>{"a", "b"}));
}

TEST(ModelDisplayName, ReadableNamesForServerIds) {
  struct Case {
    std::string id, name;
  };
  for (const Case& c :
       {Case{"llama3.1:8b", "Llama3.1 8B"}, Case{"gpt-oss:20b", "GPT OSS 20B"}, Case{"gpt-4o-mini", "GPT 4o Mini"},
        Case{"Gpt-4", "GPT 4"}, Case{"deepseek-r1:14b", "Deepseek R1 14B"},
        Case{"qwen2.5-coder:7b-instruct-q4_K_M", "Qwen2.5 Coder 7B-INSTRUCT-Q4_K_M"},
        Case{"llama-3.1-70b-instruct", "Llama 3.1 70b Instruct"}, Case{"mixtral-8x7b", "Mixtral 8x 7b"},
        Case{"o1-mini", "O1 Mini"}, Case{"iPhone-model", "IPhone Model"}, Case{"a:b:c", "A B"}, Case{"", ""},
        Case{"mistral:", "Mistral "}, Case{"foo--bar", "Foo  Bar"}, Case{"élan-x", "Élan X"}}) {
    EXPECT_EQ(format_model_display_name(c.id), c.name) << c.id;
  }
}

TEST(ProviderAgentFactory, RefusesWithItsOwnTexts) {
  const AgentConfig none;
  struct Case {
    std::string provider;
    std::optional<std::string> key, url;
    std::string error;
  };
  for (const Case& c :
       {Case{"nope", "k", {}, "Unknown provider: nope"}, Case{"", "k", {}, "Unknown provider: "},
        Case{"OpenAI", "k", {}, "Unknown provider: OpenAI"}, Case{"fireworks", {}, {}, "fireworks API key required"},
        Case{"openai", {}, {}, "OpenAI API key required"}, Case{"azure", {}, {}, "Azure OpenAI API key required"},
        Case{"azure", "k", {}, "Azure OpenAI requires an endpoint URL (set as base URL)"},
        Case{"custom_openai", "k", {}, "Base URL is required for custom OpenAI-compatible providers"},
        Case{"custom_anthropic", "k", {}, "Base URL is required for custom Anthropic-compatible providers"}}) {
    try {
      create_provider_agent(c.provider, "m", c.key, c.url, std::nullopt, none);
      ADD_FAILURE() << c.provider << " built";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.provider;
    }
  }
  // Defaults and settings the routes add.
  AgentConfig tools_free;
  auto openai = create_provider_agent("openai", "gpt-5-mini", "k", {}, {}, tools_free);
  EXPECT_EQ(openai.additional_params, nlohmann::json({{"reasoning", {{"effort", "medium"}}}}));
  auto anthropic = create_provider_agent("anthropic", "claude-3-5-haiku-latest", "k", {}, {}, tools_free);
  EXPECT_EQ(anthropic.max_tokens, 8192u);
  auto router = create_provider_agent("openrouter", "google/gemini-2.5-flash-image-preview", "k", {}, {}, tools_free);
  EXPECT_EQ(router.additional_params,
            nlohmann::json({{"reasoning", {{"effort", "medium"}}}, {"modalities", {"image", "text"}}}));
  // The resolved sampling values reach the protocols that take them; the caller's keys win.
  AgentConfig sampling;
  sampling.top_p = 0.5;
  sampling.presence_penalty = 0.25;
  sampling.additional_params = nlohmann::json{{"top_p", 0.9}};
  auto compat = create_provider_agent("lmstudio", "m", {}, {}, {}, sampling);
  EXPECT_EQ(compat.additional_params, nlohmann::json({{"top_p", 0.9}, {"presence_penalty", 0.25}}));
  auto claude = create_provider_agent("anthropic", "claude-3-5-haiku-latest", "k", {}, {}, sampling);
  EXPECT_EQ(claude.additional_params, nlohmann::json({{"top_p", 0.9}}));
  // Beside the thinking a model gets by default no top_p is sent: the provider would refuse it.
  AgentConfig top_p_only;
  top_p_only.top_p = 0.8;
  auto thinking = create_provider_agent("anthropic", "claude-opus-4-7", "k", {}, {}, top_p_only);
  ASSERT_TRUE(thinking.additional_params);
  EXPECT_TRUE(thinking.additional_params->contains("thinking"));
  EXPECT_FALSE(thinking.additional_params->contains("top_p")) << thinking.additional_params->dump();
  top_p_only.temperature = 0.5;  // a temperature turns the default thinking off, and top_p goes again
  EXPECT_EQ(create_provider_agent("anthropic", "claude-opus-4-7", "k", {}, {}, top_p_only).additional_params,
            nlohmann::json({{"top_p", 0.8}}));
}

class NamedTool : public llm::Tool {
 public:
  explicit NamedTool(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "test tool"; }
  llm::Json parameters() const override { return llm::Json::object(); }
  std::string call(const llm::ToolInput&, const runtime::CancellationToken&) override { return "ran"; }

 private:
  std::string name_;
};

TEST(AgentAssembly, ToolsInFixedOrderAndNoUncheckedCalls) {
  AgentConfig config;
  config.skill_tool = std::make_shared<NamedTool>("skill");
  config.mcp_tool_use = std::make_shared<NamedTool>("mcp_tool_use");
  config.mcp_resource_read = std::make_shared<NamedTool>("mcp_resource_read");  // needs mcp_schema
  auto agent =
      build_agent(llm::AgentBuilder(std::make_shared<ScriptedModel>(std::vector<std::vector<ScriptStep>>{})), config);
  ASSERT_EQ(agent.tools.size(), 2u);
  EXPECT_EQ(agent.tools[0]->name(), "mcp_tool_use");
  EXPECT_EQ(agent.tools[1]->name(), "skill");

  // Without a permission gate every call is refused, so no tool runs unchecked.
  ASSERT_EQ(agent.hooks.size(), 1u);
  const auto decision =
      agent.hooks[0]->before_tool_call(llm::ToolCall{"c1", {}, "skill", {}, {}}, llm::read_tool_input("{}"), {});
  EXPECT_FALSE(decision.allowed);
  EXPECT_TRUE(decision.reason.starts_with("Permission denied: ")) << decision.reason;

  AgentConfig bare;
  bare.enable_kill_shell = true;
  auto plain =
      build_agent(llm::AgentBuilder(std::make_shared<ScriptedModel>(std::vector<std::vector<ScriptStep>>{})), bare);
  EXPECT_TRUE(plain.tools.empty());
  EXPECT_TRUE(plain.hooks.empty());
}

TEST(ProviderMessages, NothingProvidersRefuse) {
  auto user = std::get<llm::UserMessage>(
      build_user_message("", {ImageData{"AAA", "IMAGE/JPG"}}, {FileData{"a.txt", "x", "text/plain", std::nullopt}}));
  ASSERT_EQ(user.content.size(), 2u);  // the blank text is left out beside other items
  EXPECT_EQ(std::get<llm::Document>(user.content[0]).data,
            "<document>\n<filename>a.txt</filename>\n<content>\nx\n</content>\n</document>");
  EXPECT_EQ(std::get<llm::Image>(user.content[1]).media_type, llm::ImageMediaType::Jpeg);

  auto reply = std::get<llm::AssistantMessage>(build_assistant_message_with_tool_calls(
      " ", {ToolCallData{"t1", "c1", "read", "not json", {}}}, std::string("")));
  ASSERT_EQ(reply.content.size(), 1u);
  EXPECT_EQ(std::get<llm::ToolCall>(reply.content[0]).arguments, llm::Json("not json"));
  EXPECT_EQ(std::get<llm::ToolCall>(reply.content[0]).call_id, "c1");

  auto result = std::get<llm::UserMessage>(build_tool_result_message("", std::nullopt, "out", "read"));
  const auto& tr = std::get<llm::ToolResult>(result.content[0]);
  EXPECT_FALSE(tr.id.empty());
  EXPECT_EQ(tr.name, "read");
}

TEST(CallProvider, NeedsAUserMessageLastAndTheProviderFirst) {
  const auto fails_with = [](const std::string& provider, std::vector<ChatMessage> messages) {
    try {
      call_provider(provider, "m", std::move(messages), "k", std::string("http://127.0.0.1:9"), std::nullopt);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(fails_with("nope", {}), "Unknown provider: nope");
  EXPECT_EQ(fails_with("custom_openai", {}), "No user message found in request");
  EXPECT_EQ(fails_with("custom_openai", {ChatMessage{"user", "A"}, ChatMessage{"assistant", "B"}}),
            "No user message found in request");
  EXPECT_EQ(fails_with("custom_openai", {ChatMessage{"User", "A"}}), "No user message found in request");
}

TEST(CallProvider, SendsTheCallersOutputBound) {
  llm::testing::FakeProvider fake;
  fake.reply(llm::testing::streamed_text("A title"));
  CallLimits limits;
  limits.max_tokens = 256;
  auto reply = call_provider("custom_openai", "m", {ChatMessage{"system", "S"}, ChatMessage{"user", "U"}}, "k",
                             fake.url(""), std::string("chat_completions"), limits);
  EXPECT_EQ(reply.content, "A title");
  const auto body = fake.last().json();
  EXPECT_EQ(body.contains("max_tokens") ? body["max_tokens"] : body["max_completion_tokens"], 256) << body.dump();
}

}  // namespace
}  // namespace lumadrift::app
