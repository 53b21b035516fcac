/** One provider the user can configure: its type, its name and its default API address. */
export interface CatalogEntry {
  id: string;
  name: string;
  baseUrl: string;
  isCustom: boolean;
}

const entry = (id: string, name: string, baseUrl: string): CatalogEntry => ({ id, name, baseUrl, isCustom: false });

/** The providers offered in the provider settings, in the order shown. */
export const PROVIDER_CATALOG: readonly CatalogEntry[] = [
  entry("openai", "OpenAI", "https://api.openai.com/v1"),
  entry("anthropic", "Anthropic", "https://api.anthropic.com"),
  entry("gemini", "Google Gemini", "https://generativelanguage.googleapis.com"),
  entry("openrouter", "OpenRouter", "https://openrouter.ai/api/v1"),
  entry("azure", "Azure OpenAI", ""),
  entry("deepseek", "DeepSeek", "https://api.deepseek.com"),
  entry("groq", "Groq", "https://api.groq.com/openai/v1"),
  entry("mistral", "Mistral", "https://api.mistral.ai"),
  entry("perplexity", "Perplexity", "https://api.perplexity.ai"),
  entry("together", "Together AI", "https://api.together.xyz"),
  entry("xai", "xAI", "https://api.x.ai"),
  entry("cohere", "Cohere", "https://api.cohere.ai"),
  entry("moonshot", "Moonshot", "https://api.moonshot.cn/v1"),
  entry("hyperbolic", "Hyperbolic", "https://api.hyperbolic.xyz"),
  entry("galadriel", "Galadriel", "https://api.galadriel.com/v1/verified"),
  entry("minimax", "MiniMax", "https://api.minimax.io/v1"),
  entry("minimax_cn", "MiniMax CN", "https://api.minimaxi.com/v1"),
  entry("mira", "Mira", "https://api.mira.network"),
  entry("github_models", "GitHub Models", "https://models.inference.ai.azure.com"),
  entry("fireworks", "Fireworks AI", "https://api.fireworks.ai/inference/v1"),
  entry("nvidia", "NVIDIA NIM", "https://integrate.api.nvidia.com/v1"),
  entry("huggingface", "Hugging Face", "https://router.huggingface.co/v1"),
  entry("cerebras", "Cerebras", "https://api.cerebras.ai/v1"),
  entry("zenmux", "ZenMux", "https://zenmux.ai/api/v1"),
  entry("zai", "Z.ai", "https://api.z.ai/api/paas/v4"),
  entry("zhipu", "Zhipu AI", "https://open.bigmodel.cn/api/paas/v4"),
  entry("yi", "01.AI", "https://api.lingyiwanwu.com/v1"),
  entry("baichuan", "Baichuan", "https://api.baichuan-ai.com/v1"),
  entry("dashscope", "Alibaba Cloud Bailian", "https://dashscope.aliyuncs.com/compatible-mode/v1"),
  entry("stepfun", "StepFun", "https://api.stepfun.com/v1"),
  entry("doubao", "Volcengine", "https://ark.cn-beijing.volces.com/api/v3"),
  entry("tokenhub", "Tencent Cloud TokenHub", "https://tokenhub.tencentmaas.com/v1"),
  entry("baidu_cloud", "Baidu Cloud", "https://qianfan.baidubce.com/v2"),
  entry("siliconflow", "SiliconFlow", "https://api.siliconflow.cn/v1"),
  entry("modelscope", "ModelScope", "https://api-inference.modelscope.cn/v1"),
  entry("xirang", "Xirang", "https://wishub-x1.ctyun.cn/v1"),
  entry("mimo", "Xiaomi MiMo", "https://api.xiaomimimo.com/v1"),
  entry("ollama", "Ollama", "http://localhost:11434"),
  entry("lmstudio", "LM Studio", "http://localhost:1234/v1"),
  entry("gpustack", "GPUStack", "http://localhost:80/v1"),
  entry("ovms", "OVMS", "http://localhost:8000/v1"),
];

/** The blank entry behind "Add Provider". */
export const CUSTOM_ENTRY: CatalogEntry = { id: "custom", name: "Custom Provider", baseUrl: "", isCustom: true };

export const CUSTOM_TYPES: readonly string[] = ["custom", "custom_openai", "custom_anthropic"];
/** Servers on this machine: their models can be listed without a key. */
export const LOCAL_TYPES: readonly string[] = ["ollama", "lmstudio", "gpustack", "ovms"];

export const isCustomType = (type: string) => CUSTOM_TYPES.includes(type);
export const isLocalType = (type: string) => LOCAL_TYPES.includes(type);

/** Types whose models can be listed from the provider itself. */
export function isListingCapable(type: string): boolean {
  if (isCustomType(type)) return true;
  return type !== "gemini" && type !== "azure" && PROVIDER_CATALOG.some((e) => e.id === type);
}

export function catalogEntry(type: string): CatalogEntry | undefined {
  return PROVIDER_CATALOG.find((e) => e.id === type);
}

const CUSTOM_NAMES: Record<string, string> = {
  custom: "Custom Provider",
  custom_openai: "OpenAI Compatible",
  custom_anthropic: "Anthropic Compatible",
};

/** The name shown for a stored provider type; an unknown type shows itself. */
export function providerTypeName(type: string): string {
  return catalogEntry(type)?.name ?? CUSTOM_NAMES[type] ?? type;
}
