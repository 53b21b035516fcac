import { afterEach, describe, expect, it } from "vitest";
import i18n, { changeLanguage, detectLanguage, LANGUAGE_STORAGE_KEY } from "@/i18n";
import { resources } from "./resources";

afterEach(async () => {
  await i18n.changeLanguage("en");
  localStorage.clear();
});

type Tree = { [key: string]: string | Tree };

function leaves(tree: Tree, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(tree)) {
    if (typeof v === "string") out.set(prefix + k, v);
    else for (const [kk, vv] of leaves(v, `${prefix}${k}.`)) out.set(kk, vv);
  }
  return out;
}

/** The key a plural variant stands for, so that the two languages' different plural forms compare equal. */
const pluralBase = (key: string) => key.replace(/_(one|other)$/, "");
const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

describe("language detection", () => {
  it.each([
    ["a stored supported choice wins", "en", "zh-CN", "en"],
    ["a stored Chinese choice wins", "zh-CN", "en-US", "zh-CN"],
    ["an unsupported stored code is ignored", "de", "en-GB", "en"],
    ["Traditional Chinese (Taiwan) gets Simplified Chinese", null, "zh-TW", "zh-CN"],
    ["plain zh gets Simplified Chinese", null, "zh", "zh-CN"],
    ["French gets English", null, "fr-FR", "en"],
    ["no browser language gets English", null, undefined, "en"],
  ])("%s", (_, stored, browser, expected) => {
    expect(detectLanguage(stored, browser)).toBe(expected);
  });

  it("remembers a language chosen by the user", async () => {
    await changeLanguage("zh-CN");
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe("zh-CN");
    expect(i18n.t("common:save")).toBe("保存");
  });
});

describe("resources", () => {
  const namespaces = Object.keys(resources.en) as (keyof typeof resources.en)[];

  it("has the fourteen namespaces in both languages", () => {
    expect(namespaces).toHaveLength(14);
    expect(Object.keys(resources["zh-CN"]).sort()).toEqual([...namespaces].sort());
  });

  it.each(namespaces)("%s: every English text has a Chinese one with the same placeholders", (ns) => {
    const en = leaves(resources.en[ns] as Tree);
    const zh = leaves(resources["zh-CN"][ns] as Tree);
    const zhBases = new Map([...zh].map(([k, v]) => [pluralBase(k), v]));
    const enBases = new Set([...en.keys()].map(pluralBase));
    const englishOnly = new Set(["updateChangelogLink"]);

    for (const [key, text] of en) {
      if (ns === "settings" && englishOnly.has(key)) {
        expect(zh.has(key)).toBe(false);
        continue;
      }
      const translated = zh.get(key) ?? zhBases.get(pluralBase(key));
      expect(translated, `${ns}:${key}`).toBeDefined();
      expect(placeholders(translated!), `${ns}:${key}`).toEqual(placeholders(text));
    }
    for (const key of zh.keys()) expect(enBases.has(pluralBase(key)), `${ns}:${key} only in Chinese`).toBe(true);
  });
});

describe("lookup", () => {
  it("selects English plural forms and the single Chinese form", async () => {
    expect(i18n.t("common:hoursAgo", { count: 1 })).toBe("1 hour ago");
    expect(i18n.t("common:hoursAgo", { count: 5 })).toBe("5 hours ago");
    expect(i18n.t("chat:runFold.steps", { count: 1 })).toBe("1 step");
    await i18n.changeLanguage("zh-CN");
    expect(i18n.t("common:hoursAgo", { count: 1 })).toBe("1 小时前");
    expect(i18n.t("common:hoursAgo", { count: 5 })).toBe("5 小时前");
    // Chinese gives only the "other" form here.
    expect(i18n.t("chat:runFold.steps", { count: 1 })).toBe("1 个步骤");
  });

  it("falls back to English, then to the key path", async () => {
    await i18n.changeLanguage("zh-CN");
    expect(i18n.t("settings:updateChangelogLink")).toBe("Full changelog");
    // @ts-expect-error: a key missing from the resources does not compile.
    expect(i18n.t("common:noSuchKey")).toBe("noSuchKey");
  });

  it("reads nested groups, namespaced keys and dotted flat keys, without escaping values", () => {
    expect(i18n.t("sync:locked.banner")).toMatch(/^Cloud sync is waiting/);
    expect(i18n.t("settings", { ns: "common" })).toBe("Settings");
    expect(i18n.t("providers:fetchModels.apiKeyRequired")).toBe(
      "API key is required. Please enter your API key above.",
    );
    expect(i18n.t("providers:fetchModels")).toBe("Fetch Models");
    expect(i18n.t("search:inConversation", { title: "<b>Plans</b>" })).toBe("in: <b>Plans</b>");
  });
});
