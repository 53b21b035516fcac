// The marks of providers and model families. The files come from the vendors' published icon set and
// are bundled with the page (so they are compiled into the executable with the other assets); a
// provider or model without a mark is shown by its initial.

const FILES = import.meta.glob(
  "/node_modules/@lobehub/icons-static-svg/icons/{ai21,anthropic,azure-color,baichuan-color,baiducloud-color,bailian-color,cerebras-color,claude-color,codegeex-color,cohere-color,copilot-color,dbrx-color,deepseek-color,dolphin,doubao-color,fireworks-color,flux,gemini-color,gemma-color,github,google-color,grok,groq,hailuo-color,huggingface-color,hunyuan-color,hyperbolic-color,internlm-color,lmstudio,meta-color,microsoft-color,midjourney,minimax-color,mistral-color,modelscope-color,moonshot,nvidia-color,ollama,openai,openrouter,perplexity-color,qwen-color,rwkv-color,siliconcloud-color,spark-color,stability-color,statecloud-color,stepfun-color,tencentcloud-color,together-color,upstage-color,volcengine-color,voyage-color,wenxin-color,xai,xiaomimimo,yi-color,zai,zenmux,zhipu-color}.svg",
  { eager: true, query: "?url", import: "default", exhaustive: true },
) as Record<string, string>;

/** A mark: its image address, and whether it is drawn in one colour (black, so inverted on dark). */
export interface Logo {
  key: string;
  src: string;
  mono: boolean;
}

/** Logo key → icon file stem. Keys are the names the program uses; stems the icon set's. */
const STEMS: Record<string, string> = {
  gpt: "openai",
  claude: "claude-color",
  anthropic: "anthropic",
  gemini: "gemini-color",
  google: "google-color",
  gemma: "gemma-color",
  llama: "meta-color",
  qwen: "qwen-color",
  deepseek: "deepseek-color",
  mistral: "mistral-color",
  moonshot: "moonshot",
  zhipu: "zhipu-color",
  doubao: "doubao-color",
  volcengine: "volcengine-color",
  wenxin: "wenxin-color",
  hunyuan: "hunyuan-color",
  spark: "spark-color",
  yi: "yi-color",
  cohere: "cohere-color",
  step: "stepfun-color",
  minimax: "minimax-color",
  stability: "stability-color",
  grok: "grok",
  microsoft: "microsoft-color",
  baichuan: "baichuan-color",
  copilot: "copilot-color",
  perplexity: "perplexity-color",
  groq: "groq",
  mimo: "xiaomimimo",
  jamba: "ai21",
  nvidia: "nvidia-color",
  internlm: "internlm-color",
  flux: "flux",
  dbrx: "dbrx-color",
  hailuo: "hailuo-color",
  midjourney: "midjourney",
  codegeex: "codegeex-color",
  rwkv: "rwkv-color",
  dolphin: "dolphin",
  upstage: "upstage-color",
  voyage: "voyage-color",
  openrouter: "openrouter",
  azure: "azure-color",
  together: "together-color",
  xai: "xai",
  hyperbolic: "hyperbolic-color",
  github: "github",
  fireworks: "fireworks-color",
  huggingface: "huggingface-color",
  cerebras: "cerebras-color",
  zenmux: "zenmux",
  zai: "zai",
  bailian: "bailian-color",
  tencentcloud: "tencentcloud-color",
  baiducloud: "baiducloud-color",
  siliconflow: "siliconcloud-color",
  modelscope: "modelscope-color",
  statecloud: "statecloud-color",
  ollama: "ollama",
  lmstudio: "lmstudio",
};

/** The mark of a logo key, or null when the key has none. */
export function logoByKey(key: string): Logo | null {
  const stem = STEMS[key];
  const src = stem ? FILES[`/node_modules/@lobehub/icons-static-svg/icons/${stem}.svg`] : undefined;
  return src ? { key, src, mono: !stem.endsWith("-color") } : null;
}

/** Every logo key the program maps (for checks that each one resolves to a bundled file). */
export const LOGO_KEYS: readonly string[] = Object.keys(STEMS);

/** Model families by the patterns of their ids and names, tried in this order. */
const MODEL_PATTERNS: readonly (readonly [string, string])[] = [
  ["(o[1-9]|gpt-[3-9]|gpt|chatgpt|text-moderation|text-embedding|dall-e|whisper|tts)", "gpt"],
  ["(claude|anthropic)", "claude"],
  ["(gemini|palm|bison)", "gemini"],
  ["gemma", "gemma"],
  ["llama", "llama"],
  ["(qwen|qwq|qvq)", "qwen"],
  ["deepseek", "deepseek"],
  ["(mixtral|mistral|codestral|ministral|magistral)", "mistral"],
  ["(moonshot|kimi)", "moonshot"],
  ["(glm|chatglm|cogview|zhipu)", "zhipu"],
  ["(doubao|seedream|ep-202)", "doubao"],
  ["(ernie|wenxin|tao-)", "wenxin"],
  ["hunyuan", "hunyuan"],
  ["\\bhy[0-9]", "hunyuan"],
  ["(sparkdesk|generalv|spark)", "spark"],
  ["yi-", "yi"],
  ["(cohere|command-r)", "cohere"],
  ["step-", "step"],
  ["(minimax|abab)", "minimax"],
  ["(stable-|sdxl|sd3|sd2)", "stability"],
  ["grok", "grok"],
  ["(phi-|wizardlm|microsoft)", "microsoft"],
  ["baichuan", "baichuan"],
  ["(copilot|creative|balanced|precise)", "copilot"],
  ["(sonar|perplexity)", "perplexity"],
  ["groq/", "groq"],
  ["mimo", "mimo"],
  ["jamba", "jamba"],
  ["nemotron", "nvidia"],
  ["(internlm|internvl)", "internlm"],
  ["flux", "flux"],
  ["dbrx", "dbrx"],
  ["hailuo", "hailuo"],
  ["(midjourney|mj-)", "midjourney"],
  ["codegeex", "codegeex"],
  ["rwkv", "rwkv"],
  ["dolphin", "dolphin"],
  ["(solar|upstage)", "upstage"],
  ["voyage-", "voyage"],
];

let compiled: (readonly [RegExp, string])[] | null = null;

/** The patterns as expressions; one that does not compile is skipped with a warning. */
export function compilePatterns(patterns: readonly (readonly [string, string])[]): (readonly [RegExp, string])[] {
  const out: (readonly [RegExp, string])[] = [];
  for (const [source, key] of patterns) {
    try {
      out.push([new RegExp(source, "i"), key]);
    } catch {
      console.warn(`Invalid regex pattern: ${source}`);
    }
  }
  return out;
}

/** The logo key of a model family: the first pattern matching the model id, else the name. */
export function modelLogoKey(model: { model_id?: string | null; name?: string | null }): string | null {
  compiled ??= compilePatterns(MODEL_PATTERNS);
  for (const text of [model.model_id, model.name]) {
    if (!text) continue;
    for (const [re, key] of compiled) if (re.test(text)) return key;
  }
  return null;
}

export const modelLogo = (model: { model_id?: string | null; name?: string | null }): Logo | null => {
  const key = modelLogoKey(model);
  return key ? logoByKey(key) : null;
};

/** Provider types whose mark is stored under another name; the rest use their own type. */
const PROVIDER_KEYS: Record<string, string> = {
  openai: "gpt",
  gemini: "google",
  dashscope: "bailian",
  doubao: "volcengine",
  tokenhub: "tencentcloud",
  baidu_cloud: "baiducloud",
  xirang: "statecloud",
  minimax_cn: "minimax",
  github_models: "github",
  stepfun: "step",
};

/** The mark of a provider type, or null (custom types and vendors without a published mark). */
export function providerLogo(type: string): Logo | null {
  return logoByKey(PROVIDER_KEYS[type] ?? type);
}
