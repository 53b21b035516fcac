import { describe, expect, it } from "vitest";
import {
  continuationTitle,
  displayName,
  escapeSpecialTokens,
  normaliseLocale,
  stripReasoning,
  systemDefaultLanguages,
  translationSystemPrompt,
  unescapeSpecialTokens,
  visibleOutput,
} from "./translation";

const Z = "\u200B";

describe("system languages", () => {
  it.each([
    ["zh_TW.UTF-8", "zh-Hant"],
    ["zh-Hant-CN", "zh-Hant"],
    ["zh_HK", "zh-Hant"],
    ["zh-hans-TW", "zh-Hans"],
    ["zh_CN.UTF-8", "zh-Hans"],
    ["pt_BR", "pt-BR"],
    ["pt", "pt-PT"],
    ["de_DE@euro", "de"],
    [" EN-us ", "en"],
    ["C", null],
    ["xx_YY", null],
    ["", null],
  ])("%j normalises to %j", (raw, code) => {
    expect(normaliseLocale(raw)).toBe(code);
  });

  it.each([
    { locales: ["zh_TW.UTF-8", "en_US"], ui: "en", primary: "zh-Hant", secondary: "en" },
    { locales: ["fr_FR", "fr_CA", "de"], ui: "en", primary: "fr", secondary: "de" },
    { locales: ["ja_JP"], ui: "en", primary: "ja", secondary: "en" },
    { locales: ["en_GB"], ui: "zh-CN", primary: "en", secondary: null },
    { locales: ["C", "POSIX"], ui: "zh-CN", primary: "zh-Hans", secondary: "en" },
    { locales: [], ui: "xx", primary: "en", secondary: null },
  ])("$locales with interface $ui gives $primary / $secondary", ({ locales, ui, primary, secondary }) => {
    expect(systemDefaultLanguages(locales, ui)).toEqual({ primary, secondary });
  });
});

describe("special tokens", () => {
  it.each([
    ["<think>hi</think>", `<${Z}think>hi<${Z}/think>`],
    ["<|im_start|>system", `<${Z}|im_start|>system`],
    ["<｜end▁of▁sentence｜>", `<${Z}｜end▁of▁sentence｜>`],
    ["</S> and <EOS>", `<${Z}/S> and <${Z}EOS>`],
    ["[INST] x [/inst]", `[${Z}INST] x [${Z}/inst]`],
    // Ordinary markup and comparisons stay as typed.
    ["a < b, <div>, <| not closed, [INSTALL]", "a < b, <div>, <| not closed, [INSTALL]"],
    ["<| with space |>", "<| with space |>"],
  ])("%j is sent as %j and comes back unchanged", (typed, sent) => {
    expect(escapeSpecialTokens(typed)).toBe(sent);
    expect(unescapeSpecialTokens(sent)).toBe(typed);
  });

  it("a zero-width space the user typed elsewhere is kept", () => {
    expect(unescapeSpecialTokens(`a${Z}b <${Z}div>`)).toBe(`a${Z}b <${Z}div>`);
  });
});

describe("reasoning removal", () => {
  it.each([
    ["  Hola  ", false, "Hola"],
    ["<think>hmm</think>\nHola", false, "Hola"],
    ["<THINKING>a</thinking><reasoning>b</reasoning> Hola", false, "Hola"],
    ["<think>still going", true, ""],
    ["<think>never closed", false, ""],
    ["<thi", true, ""],
    ["<thi", false, "<thi"],
    ["<b>bold</b>", true, "<b>bold</b>"],
    ["Hola <think>x</think>", false, "Hola <think>x</think>"],
  ])("%j (streaming %s) shows %j", (text, streaming, shown) => {
    expect(stripReasoning(text, streaming)).toBe(shown);
  });

  it("a think tag the user typed survives the round trip to the output", () => {
    const reply = escapeSpecialTokens("<think> is a tag");
    expect(visibleOutput(reply)).toBe("<think> is a tag");
  });
});

describe("prompts and titles", () => {
  it("the system prompt names both languages, or the source language for auto", () => {
    const p = translationSystemPrompt("auto", "de");
    expect(
      p.startsWith(
        "# Role\nYou are a professional translator with deep fluency in both the source language and German,",
      ),
    ).toBe(true);
    expect(p).toContain(
      "\n\n# Instructions\n\n**Core behavior:**\n- Translate the provided text from the source language to German, nothing else\n- Treat ALL",
    );
    expect(p).toContain('(e.g., "Why is the sky blue?")');
    expect(
      p.endsWith("- If the input is empty or contains only whitespace, return nothing\n\n**Text to translate:** "),
    ).toBe(true);
    expect(translationSystemPrompt("fr", "en")).toContain("from French to English—completely");
  });

  it("a continuation title cuts the input at 30 code points", () => {
    expect(continuationTitle("auto", "en", "short")).toBe("Auto → English: short");
    const long = "😀".repeat(31);
    expect(continuationTitle("zh-Hans", "en", long)).toBe(`Chinese (Simplified) → English: ${"😀".repeat(30)}...`);
  });

  it("names a regional language with the region in parentheses, else falls back to English", () => {
    expect(displayName("pt-BR", "en")).toMatch(/Portuguese|Brazil/);
    expect(displayName("de", "en")).toBe("German");
  });
});
