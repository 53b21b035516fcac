/*
 * Lists the provider types known by name and tells whether an id is one of them. The list is
 * written out once, inside the function that returns it, and the membership check goes through
 * that same function, so the two cannot disagree. No state is kept between calls.
 */
#include "agent-core/src/providers/provider_registry.h"

namespace lumadrift::agent {

// Each call builds all the strings anew and the caller owns the result, so changing the returned
// list affects nobody else.
std::vector<BuiltinProvider> builtin_providers() {
  // The row order is what callers see, and each id here also needs a catalog row, which the
  // catalog test checks. The URLs are a separate set from the catalog's: gemini has one here and
  // none there, and anthropic ends in /v1 only there.
  return {
      {"openai", "OpenAI", "https://api.openai.com/v1", true},
      {"anthropic", "Anthropic", "https://api.anthropic.com", true},
      {"gemini", "Google Gemini", "https://generativelanguage.googleapis.com", true},
      {"openrouter", "OpenRouter", "https://openrouter.ai/api/v1", true},
      {"azure", "Azure OpenAI", "", true},
      {"deepseek", "DeepSeek", "https://api.deepseek.com", true},
      {"groq", "Groq", "https://api.groq.com/openai/v1", true},
      {"mistral", "Mistral", "https://api.mistral.ai", true},
      {"perplexity", "Perplexity", "https://api.perplexity.ai", true},
      {"together", "Together AI", "https://api.together.xyz", true},
      {"xai", "xAI", "https://api.x.ai", true},
      {"cohere", "Cohere", "https://api.cohere.ai", true},
      {"moonshot", "Moonshot", "https://api.moonshot.cn/v1", true},
      {"hyperbolic", "Hyperbolic", "https://api.hyperbolic.xyz", true},
      {"galadriel", "Galadriel", "https://api.galadriel.com/v1/verified", true},
      {"minimax", "MiniMax", "https://api.minimax.io/v1", true},
      {"minimax_cn", "MiniMax CN", "https://api.minimaxi.com/v1", true},
      {"mira", "Mira", "https://api.mira.network", true},
      {"github_models", "GitHub Models", "https://models.inference.ai.azure.com", true},
      {"fireworks", "Fireworks AI", "https://api.fireworks.ai/inference/v1", true},
      {"nvidia", "NVIDIA NIM", "https://integrate.api.nvidia.com/v1", true},
      {"huggingface", "Hugging Face", "https://router.huggingface.co/v1", true},
      {"cerebras", "Cerebras", "https://api.cerebras.ai/v1", true},
      {"zhipu", "Zhipu AI", "https://open.bigmodel.cn/api/paas/v4", true},
      {"yi", "01.AI", "https://api.lingyiwanwu.com/v1", true},
      {"baichuan", "Baichuan", "https://api.baichuan-ai.com/v1", true},
      {"dashscope", "Alibaba Qwen", "https://dashscope.aliyuncs.com/compatible-mode/v1", true},
      {"stepfun", "StepFun", "https://api.stepfun.com/v1", true},
      {"doubao", "Doubao", "https://ark.cn-beijing.volces.com/api/v3", true},
      {"hunyuan", "Tencent Hunyuan", "https://api.hunyuan.cloud.tencent.com/v1", true},
      {"tencent_cloud_ti", "Tencent Cloud TI", "https://api.lkeap.cloud.tencent.com/v1", true},
      {"baidu_cloud", "Baidu Cloud", "https://qianfan.baidubce.com/v2", true},
      {"siliconflow", "SiliconFlow", "https://api.siliconflow.cn/v1", true},
      {"modelscope", "ModelScope", "https://api-inference.modelscope.cn/v1", true},
      {"xirang", "Xirang", "https://wishub-x1.ctyun.cn/v1", true},
      {"mimo", "Xiaomi MiMo", "https://api.xiaomimimo.com/v1", true},
      {"ollama", "Ollama", "http://127.0.0.1:11434", false},
      {"lmstudio", "LM Studio", "http://127.0.0.1:1234/v1", false},
      {"gpustack", "GPUStack", "http://127.0.0.1:80/v1", false},
      {"ovms", "OVMS", "http://127.0.0.1:8000/v1", false},
  };
}

// A linear scan over a freshly built list, so a caller in a hot loop does better to keep the
// answer.
bool is_builtin_provider_type(std::string_view provider_type) {
  // No row has this id today, so the scan would give false as well; the early return keeps that
  // answer whatever the list holds, and skips building it.
  if (provider_type == "custom") return false;
  for (const auto& provider : builtin_providers()) {
    if (provider.id == provider_type) return true;
  }
  return false;
}

}  // namespace lumadrift::agent
