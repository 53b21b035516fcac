import { describe, expect, it } from "vitest";
import type { ParameterPreset, Prompt } from "@/lib/types";
import { defaultSettings } from "@/stores/conversationSettingsStore";
import {
  PARAMETER_RANGES,
  contextLabel,
  customPromptBadge,
  differsFromGlobal,
  enabledLabel,
  groupPrompts,
  insertAtCaret,
  missingRequired,
  orderPresets,
  parameterValue,
  parametersLabel,
  parseContextCount,
  promptArguments,
  setAll,
  systemPromptLabel,
} from "./conversationOptions";

// Keys come back with their options, so a table can say which text and count a label picked.
const t = (key: string, o?: Record<string, unknown>) => (o?.count !== undefined ? `${key}:${o.count}` : key);
const range = (name: string) => PARAMETER_RANGES.find((r) => r.name === name)!;

describe("custom parameter values", () => {
  it.each([
    ["temperature", "1.3", 1.3],
    ["temperature", "9", 2],
    ["temperature", "-1", 0],
    ["temperature", "warm", 0.7],
    ["top_p", "", 0.8],
    ["max_tokens", "2048.6", 2049],
    ["max_tokens", "0", 1],
    ["max_tokens", "999999", 128000],
    ["frequency_penalty", "-5", -2],
    ["presence_penalty", "abc", 0],
  ])("%s typed as %j becomes %d", (name, text, want) => {
    expect(parameterValue(range(name), text)).toBe(want);
  });
});

describe("the context size", () => {
  it.each([
    ["30", 30],
    ["1", 1],
    ["0", null],
    ["-3", null],
    ["2.5", null],
    ["ten", null],
    ["", null],
    [" 7 ", 7],
  ])("custom %j parses to %j", (text, want) => {
    expect(parseContextCount(text)).toBe(want);
  });

  it.each([
    [null, "chat:unlimited"],
    [20, "settings:context20Messages"],
    [30, "chat:countMsgs:30"],
  ])("%j is shown as %s", (count, want) => {
    expect(contextLabel(count, t)).toBe(want);
  });
});

const preset = (id: string, name: string, is_system: boolean): ParameterPreset => ({
  id,
  name,
  is_system,
  is_default: false,
  created_at: "",
  updated_at: "",
});
const prompt = (id: string, name: string, extra: Partial<Prompt> = {}): Prompt => ({
  id,
  name,
  content: `${name} text`,
  is_system: true,
  is_starred: false,
  created_at: "",
  updated_at: "",
  ...extra,
});

describe("the option rows' values", () => {
  const base = defaultSettings("c");
  const presets = [preset("p1", "Balanced", true)];
  it.each([
    [{}, "chat:default"],
    [{ useProviderDefaults: false }, "chat:default"],
    [{ useCustomParameters: true, useProviderDefaults: false }, "chat:custom"],
    [{ selectedPresetId: "p1", useProviderDefaults: false }, "Balanced"],
    [{ selectedPresetId: "gone", useProviderDefaults: false }, "chat:preset"],
  ])("parameters %j read %s", (fields, want) => {
    expect(parametersLabel({ ...base, ...fields }, presets, t)).toBe(want);
  });

  const prompts = [prompt("s1", "Reviewer")];
  it.each([
    [{}, "chat:default"],
    [{ systemPromptMode: "existing", selectedSystemPromptId: "s1" }, "Reviewer"],
    [{ systemPromptMode: "existing", selectedSystemPromptId: "deleted" }, "common:selected"],
    [{ systemPromptMode: "custom", customSystemPrompt: "Be brief" }, "chat:custom"],
  ] as const)("system prompt %j reads %s", (fields, want) => {
    expect(systemPromptLabel({ ...base, ...fields }, prompts, t)).toBe(want);
  });

  const names = new Map([
    ["a", "Search"],
    ["b", "Bash"],
  ]);
  it.each([
    [[], "common:none"],
    [["gone"], "common:none"],
    [["b"], "Bash"],
    [["a", "b", "gone"], "2"],
  ])("enabled %j reads %s", (ids, want) => {
    expect(enabledLabel(ids, names, t)).toBe(want);
  });

  it("shortens a custom prompt on its badge after 20 characters", () => {
    expect(customPromptBadge("Answer in French only.", t)).toBe("chat:custom: Answer in French onl...");
    expect(customPromptBadge("Short", t)).toBe("chat:custom: Short");
  });
});

describe("the dialogs' lists", () => {
  it("orders system presets Creative, Balanced, Precise, then other system ones, then the user's", () => {
    const list = [
      preset("u", "Mine", false),
      preset("x", "Exotic", true),
      preset("p", "Precise", true),
      preset("c", "Creative", true),
      preset("b", "Balanced", true),
    ];
    expect(orderPresets(list).map((p) => p.id)).toEqual(["c", "b", "p", "x", "u"]);
  });

  it("groups prompts of one kind by category with Uncategorized last, filtered by name, text or description", () => {
    const list = [
      prompt("1", "Zed", { category: "Writing" }),
      prompt("2", "Alpha"),
      prompt("3", "Beta", { category: "Code", description: "reviews diffs" }),
      prompt("4", "User one", { is_system: false, category: "Code" }),
    ];
    const names = (q: string) =>
      groupPrompts(list, true, q, "Uncategorized").map(([c, ps]) => [c, ps.map((p) => p.name)]);
    expect(names("")).toEqual([
      ["Code", ["Beta"]],
      ["Writing", ["Zed"]],
      ["Uncategorized", ["Alpha"]],
    ]);
    expect(names("DIFFS")).toEqual([["Code", ["Beta"]]]);
    expect(names("alpha text")).toEqual([["Uncategorized", ["Alpha"]]]);
    expect(groupPrompts(list, false, "", "U").map(([c]) => c)).toEqual(["Code"]);
  });

  it("enables or disables only the shown entries the settings allow, and knows when the list left the global set", () => {
    const shown = [
      { id: "a", allowed: true },
      { id: "b", allowed: false },
    ];
    expect(setAll(["z"], shown, true).sort()).toEqual(["a", "z"]);
    expect(setAll(["a", "b", "z"], shown, false)).toEqual(["b", "z"]);
    expect(differsFromGlobal(["b", "a"], ["a", "b"])).toBe(false);
    expect(differsFromGlobal(["a"], ["a", "b"])).toBe(true);
  });
});

describe("MCP prompt forms and insertion", () => {
  const args = [
    { name: "city", title: "City", required: true },
    { name: "unit", required: false },
  ];
  it("names the first empty required argument and leaves empty values out of the request", () => {
    expect(missingRequired(args, { unit: "C" })).toBe("City");
    expect(missingRequired(args, { city: "  " })).toBe("City");
    expect(missingRequired(args, { city: "Oslo" })).toBeNull();
    expect(promptArguments({ city: "Oslo", unit: " " })).toEqual({ city: "Oslo" });
  });

  it.each([
    ["Hello world", 6, "dear ", "Hello dear world", 11],
    ["Hello", 99, "!", "Hello!", 6],
    ["old text", null, "Template", "Template", 8],
  ])("inserts into %j at %j", (text, caret, inserted, want, wantCaret) => {
    expect(insertAtCaret(text, caret, inserted)).toEqual({ text: want, caret: wantCaret });
  });
});
