import { describe, expect, it, vi } from "vitest";
import { PROVIDER_CATALOG } from "./providerCatalog";
import { compilePatterns, LOGO_KEYS, logoByKey, modelLogoKey, providerLogo } from "./logos";

describe("logos", () => {
  it("bundles a file for every logo key", () => {
    const missing = LOGO_KEYS.filter((k) => !logoByKey(k)?.src);
    expect(missing).toEqual([]);
  });

  it.each([
    [{ model_id: "gpt-4o", name: "Work" }, "gpt"],
    [{ model_id: "o3-mini", name: "" }, "gpt"],
    [{ model_id: "house-model", name: "My Claude" }, "claude"],
    [{ model_id: "gemini-2.5-pro", name: "" }, "gemini"],
    [{ model_id: "meta-llama/llama-3.1-70b", name: "" }, "llama"],
    [{ model_id: "qwq-32b", name: "" }, "qwen"],
    [{ model_id: "deepseek-reasoner", name: "" }, "deepseek"],
    [{ model_id: "codestral-latest", name: "" }, "mistral"],
    [{ model_id: "kimi-k2", name: "" }, "moonshot"],
    [{ model_id: "glm-4.6", name: "" }, "zhipu"],
    [{ model_id: "hy3-turbo", name: "" }, "hunyuan"],
    [{ model_id: "step-2", name: "" }, "step"],
    [{ model_id: "command-r-plus", name: "" }, "cohere"],
    [{ model_id: "grok-4", name: "" }, "grok"],
    [{ model_id: "sonar-pro", name: "" }, "perplexity"],
    [{ model_id: "nemotron-70b", name: "" }, "nvidia"],
    [{ model_id: "solar-pro", name: "" }, "upstage"],
    [{ model_id: "voyage-3", name: "" }, "voyage"],
    // The id is tried before the name, whatever the name says.
    [{ model_id: "claude-sonnet", name: "GPT helper" }, "claude"],
    [{ model_id: "house-model", name: "Local helper" }, null],
    [{ model_id: null, name: null }, null],
  ])("maps %o to %s", (model, key) => {
    expect(modelLogoKey(model)).toBe(key);
  });

  it("skips a pattern that does not compile, with a warning", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const compiled = compilePatterns([
      ["(unclosed", "bad"],
      ["good", "good"],
    ]);
    expect(compiled.map(([, k]) => k)).toEqual(["good"]);
    expect(warn).toHaveBeenCalledWith("Invalid regex pattern: (unclosed");
  });

  it("gives catalogue providers their marks under the shared names, custom types none", () => {
    expect(providerLogo("openai")?.key).toBe("gpt");
    expect(providerLogo("gemini")?.key).toBe("google");
    expect(providerLogo("dashscope")?.key).toBe("bailian");
    expect(providerLogo("minimax_cn")?.src).toBe(providerLogo("minimax")?.src);
    for (const type of ["custom", "custom_openai", "custom_anthropic"]) expect(providerLogo(type)).toBeNull();
    // Vendors that publish no mark fall back to the initial; every other catalogue entry has one.
    const without = PROVIDER_CATALOG.filter((e) => !providerLogo(e.id)).map((e) => e.id);
    expect(without).toEqual(["galadriel", "mira", "gpustack", "ovms"]);
  });
});
