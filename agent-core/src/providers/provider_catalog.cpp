/*
 * Answers what is known about a provider type id from two constant tables. The first table holds
 * whole entries for the ids that differ from one another; the second holds just an id and an
 * endpoint for the ones that share one shape, and the lookup fills in the rest. The lookup walks
 * the first table, then the second, and hands back a copy whose text views point at string
 * literals, so an entry stays usable for the whole run. Nothing here is changed at run time, so
 * there is no set-up and no order of calls to respect.
 */
#include "agent-core/src/providers/provider_catalog.h"

#include <array>

namespace lumadrift::agent::provider_catalog {

namespace {

// One full row. The entry is filled by position, and its first three columns share a type, as do
// its last two, so swapped values in a row still compile.
struct Row {
  std::string_view id;
  CatalogEntry entry;
};

// Typed for the three text columns. The listing column has another type, which is why rows without
// a listing protocol write std::nullopt there.
constexpr std::optional<std::string_view> none = std::nullopt;
constexpr std::string_view kResponses = "responses";
constexpr std::string_view kChat = "chat_completions";

// The size must equal the number of rows: a larger one would add rows with an empty id, and an
// empty provider type would then resolve. The last two columns are needs_key and placeholder_key;
// ollama has both false, so it runs without any key.
constexpr std::array<Row, 21> kMain{{
    {"openai",
     {"https://api.openai.com/v1", "OpenAI", kResponses, ClientKind::Responses, ListingKind::OpenAi, true, false}},
    {"custom_openai",
     {none, "Custom OpenAI-compatible", kResponses, ClientKind::Responses, ListingKind::OpenAiCompatible, true, false}},
    {"anthropic",
     {"https://api.anthropic.com/v1", "Anthropic", none, ClientKind::Anthropic, ListingKind::Anthropic, true, false}},
    {"custom_anthropic",
     {none, "Custom Anthropic-compatible", none, ClientKind::Anthropic, ListingKind::Anthropic, true, false}},
    {"openrouter",
     {"https://openrouter.ai/api/v1", "OpenRouter", none, ClientKind::OpenRouter, ListingKind::OpenRouter, true,
      false}},
    {"ollama", {"http://127.0.0.1:11434", none, none, ClientKind::Ollama, ListingKind::Ollama, false, false}},
    {"azure", {none, "Azure OpenAI", none, ClientKind::Azure, std::nullopt, true, false}},
    {"gemini", {none, "Google Gemini", none, ClientKind::Gemini, std::nullopt, true, false}},
    {"galadriel", {none, "Galadriel", kChat, ClientKind::OpenAiCompatible, ListingKind::OpenAiCompatible, true, false}},
    {"minimax", {none, "MiniMax", kChat, ClientKind::OpenAiCompatible, ListingKind::OpenAiCompatible, true, false}},
    {"minimax_cn",
     {none, "MiniMax CN", kChat, ClientKind::OpenAiCompatible, ListingKind::OpenAiCompatible, true, false}},
    {"cohere", {none, "Cohere", none, ClientKind::Native, std::nullopt, true, false}},
    {"deepseek", {none, "DeepSeek", none, ClientKind::Native, std::nullopt, true, false}},
    {"groq", {none, "Groq", none, ClientKind::Native, std::nullopt, true, false}},
    {"hyperbolic", {none, "Hyperbolic", none, ClientKind::Native, std::nullopt, true, false}},
    {"mira", {none, "Mira", none, ClientKind::Native, std::nullopt, true, false}},
    {"mistral", {none, "Mistral", none, ClientKind::Native, std::nullopt, true, false}},
    {"moonshot", {none, "Moonshot", none, ClientKind::Native, std::nullopt, true, false}},
    {"perplexity", {none, "Perplexity", none, ClientKind::Native, std::nullopt, true, false}},
    {"together", {none, "Together AI", none, ClientKind::Native, std::nullopt, true, false}},
    {"xai", {none, "xAI", none, ClientKind::Native, std::nullopt, true, false}},
}};

// OpenAI-compatible vendors and local servers: one shape, their own endpoint.
struct CatchAll {
  std::string_view id;
  std::string_view base_url;
};

constexpr std::array<CatchAll, 21> kCatchAll{{
    {"github_models", "https://models.inference.ai.azure.com"},
    {"fireworks", "https://api.fireworks.ai/inference/v1"},
    {"nvidia", "https://integrate.api.nvidia.com/v1"},
    {"huggingface", "https://router.huggingface.co/v1"},
    {"cerebras", "https://api.cerebras.ai/v1"},
    {"lmstudio", "http://127.0.0.1:1234/v1"},
    {"gpustack", "http://127.0.0.1:80/v1"},
    {"ovms", "http://127.0.0.1:8000/v1"},
    {"zhipu", "https://open.bigmodel.cn/api/paas/v4"},
    {"yi", "https://api.lingyiwanwu.com/v1"},
    {"baichuan", "https://api.baichuan-ai.com/v1"},
    {"dashscope", "https://dashscope.aliyuncs.com/compatible-mode/v1"},
    {"stepfun", "https://api.stepfun.com/v1"},
    {"doubao", "https://ark.cn-beijing.volces.com/api/v3"},
    {"hunyuan", "https://api.hunyuan.cloud.tencent.com/v1"},
    {"tencent_cloud_ti", "https://api.lkeap.cloud.tencent.com/v1"},
    {"baidu_cloud", "https://qianfan.baidubce.com/v2"},
    {"siliconflow", "https://api.siliconflow.cn/v1"},
    {"modelscope", "https://api-inference.modelscope.cn/v1"},
    {"xirang", "https://wishub-x1.ctyun.cn/v1"},
    {"mimo", "https://api.xiaomimimo.com/v1"},
}};

// Picks the rows that work without a key. A new keyless server in the table above has to be named
// here too, or it gets needs_key = true.
constexpr bool is_local_server(std::string_view id) { return id == "lmstudio" || id == "gpustack" || id == "ovms"; }

}  // namespace

std::optional<CatalogEntry> resolve(std::string_view provider_type) {
  for (const auto& row : kMain) {
    if (row.id == provider_type) return row.entry;
  }
  for (const auto& row : kCatchAll) {
    if (row.id != provider_type) continue;
    // The two key flags are opposites here: fireworks gives needs_key true and placeholder_key
    // false, lmstudio gives false and true.
    bool local = is_local_server(row.id);
    return CatalogEntry{row.base_url, std::nullopt, kChat, ClientKind::OpenAiCompatible, ListingKind::OpenAiCompatible,
                        !local,       local};
  }
  return std::nullopt;
}

}  // namespace lumadrift::agent::provider_catalog
