import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { useAssistantStore } from "@/stores/assistantStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useModelStore } from "@/stores/modelStore";
import { usePromptStore } from "@/stores/promptStore";
import { fillForm } from "@/components/library/AssistantEditor";
import { FEMALE_NAMES, MALE_NAMES } from "./assistantNames";
import { categoryRenames, groupModels, groupPrompts, promptModeFor, randomIdentity } from "./library";
import { duplicateAssistant, renamePromptCategory, toggleAssistantStar } from "./libraryActions";
import type { Assistant, Model, Prompt } from "./types";

afterEach(() => removeFakeBridge());

const prompt = (id: string, fields: Partial<Prompt> = {}): Prompt => ({
  id,
  name: id,
  content: `${id} text`,
  is_system: true,
  is_starred: false,
  created_at: "",
  updated_at: "",
  ...fields,
});
const model = (id: string, name: string, provider_id = "p1"): Model =>
  ({ id, name, model_id: `${id}-wire`, provider_id }) as Model;
const assistant: Assistant = {
  id: "a1",
  name: "Ada",
  system_prompt: "Be brief.",
  model_id: "m1",
  tool_ids: ["builtin-read"],
  skill_ids: ["s1"],
  avatar_type: "text",
  avatar_text: "👩‍💻",
  group_name: "Work",
  is_starred: false,
  created_at: "",
  updated_at: "",
};

describe("library rules", () => {
  it("groups prompts by category in order of first appearance", () => {
    const groups = groupPrompts([
      prompt("a", { category: "Writing" }),
      prompt("b"),
      prompt("c", { category: "Code" }),
      prompt("d", { category: "Writing", is_starred: true }),
    ]);
    expect(groups.map((g) => [g.name, g.items.map((i) => i.id)])).toEqual([
      ["Writing", ["a", "d"]],
      ["Uncategorized", ["b"]],
      ["Code", ["c"]],
    ]);
    expect(groups[0].items[1]).toMatchObject({ isStarred: true, isSystem: true });
  });

  it.each([
    ["Prose", ["a", "b"], "Prose"],
    ["  Uncategorized ", ["a", "b"], null],
    ["", ["a", "b"], null],
    ["Writing", [], "Writing"],
  ])("renaming Writing to %j changes %j", (name, changed, category) => {
    const prompts = [prompt("a", { category: "Writing" }), prompt("b", { category: "Writing" }), prompt("c")];
    const renames = categoryRenames(prompts, "Writing", name);
    expect(renames.map(([p]) => p.id)).toEqual(changed);
    for (const [, c] of renames) expect(c).toBe(category);
  });

  it.each([
    ["the exact text of a system prompt", "Be brief.", true, { mode: "existing", promptId: "s" }],
    ["one character off", "Be brief!", true, { mode: "custom", promptId: null }],
    ["a user prompt's text as system prompt", "Say hi", true, { mode: "custom", promptId: null }],
    ["no user prompt", null, false, { mode: "none", promptId: null }],
    ["a user prompt's text", "Say hi", false, { mode: "existing", promptId: "u" }],
  ])("a stored prompt of %s opens as %o", (_, text, isSystem, expected) => {
    const prompts = [prompt("s", { content: "Be brief." }), prompt("u", { content: "Say hi", is_system: false })];
    expect(promptModeFor(text, prompts, isSystem)).toEqual(expected);
  });

  it("groups models by provider in order of appearance, sorted by name, with a search", () => {
    const models = [model("m1", "Zeta"), model("m2", "Alpha", "p2"), model("m3", "Beta"), model("m4", "Gone", "px")];
    const providers = [
      { id: "p1", name: "Local" },
      { id: "p2", name: "Cloud" },
    ] as never;
    expect(groupModels(models, providers, "", "Unknown").map((g) => [g.provider, g.models.map((m) => m.name)])).toEqual(
      [
        ["Local", ["Beta", "Zeta"]],
        ["Cloud", ["Alpha"]],
        ["Unknown", ["Gone"]],
      ],
    );
    expect(groupModels(models, providers, "M2-WIRE", "Unknown").map((g) => g.provider)).toEqual(["Cloud"]);
  });

  it("draws a new identity from one side's lists, and the name lists are 512 sorted names", () => {
    for (const list of [FEMALE_NAMES, MALE_NAMES]) {
      expect(list).toHaveLength(512);
      expect(new Set(list).size).toBe(512);
      expect([...list].sort()).toEqual(list);
    }
    expect(FEMALE_NAMES.slice(0, 3)).toEqual(["Ada", "Adrienne", "Agnes"]);
    expect(MALE_NAMES.slice(0, 3)).toEqual(["Aaron", "Abel", "Abraham"]);
    const female = randomIdentity(FEMALE_NAMES, MALE_NAMES, () => 0.2);
    expect(female).toEqual({ name: FEMALE_NAMES[102], emoji: "👩‍💼", colour: "#00E5FF" });
    const male = randomIdentity(FEMALE_NAMES, MALE_NAMES, () => 0.9);
    expect(MALE_NAMES).toContain(male.name);
    expect(male.emoji).toBe("👨‍🎤");
  });

  it("gives a new assistant the last created assistant's model even when another is selected", () => {
    useModelStore.setState({ models: [model("m1", "One"), model("m2", "Two"), model("m3", "Three")] });
    useConversationStore.setState({ selectedModel: model("m2", "Two") });
    useAssistantStore.setState({ lastCreatedModelId: "m3" });
    expect(fillForm(null, []).form.modelId).toBe("m3");
    useAssistantStore.setState({ lastCreatedModelId: "deleted" });
    expect(fillForm(null, []).form.modelId).toBe("m2");
  });
});

describe("library actions", () => {
  it("duplicating an assistant copies its tools and skills; starring sends no lists", async () => {
    const bridge = installFakeBridge({
      create_assistant: (a) => ({ ...assistant, id: "a2", ...(a.req as object) }),
      update_assistant: (a) => ({ ...assistant, ...(a.req as object) }),
    });
    useAssistantStore.setState({ assistants: [assistant] });
    await duplicateAssistant(assistant, "Ada 2");
    await toggleAssistantStar(assistant);
    const [created, starred] = bridge.calls.map((c) => c.args.req as Record<string, unknown>);
    expect(created).toMatchObject({ name: "Ada 2", is_starred: false, tool_ids: ["builtin-read"], skill_ids: ["s1"] });
    expect(starred).toMatchObject({ is_starred: true });
    expect(starred).not.toHaveProperty("tool_ids");
    expect(starred).not.toHaveProperty("skill_ids");
    expect(useAssistantStore.getState().lastCreatedModelId).toBe("m1");
  });

  it("renaming a category to its own name sends nothing; to Uncategorized removes it", async () => {
    const bridge = installFakeBridge({ update_prompt: (a) => ({ ...prompt(String(a.id)), ...(a.req as object) }) });
    usePromptStore.setState({ prompts: [prompt("a", { category: "Writing" }), prompt("b")] });
    expect(await renamePromptCategory("Writing", "Writing")).toBe(true);
    expect(bridge.calls).toHaveLength(0);
    await renamePromptCategory("Writing", "Uncategorized");
    expect(bridge.calls.map((c) => [c.cmd, c.args.id, (c.args.req as Prompt).category])).toEqual([
      ["update_prompt", "a", null],
    ]);
    expect(usePromptStore.getState().prompts[0].category).toBeNull();
  });
});
