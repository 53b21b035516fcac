import { describe, expect, it } from "vitest";
import { assistantGroups, persona, vendorGroups } from "./contacts";
import { groupRenames, renamedGroup } from "./library";
import type { Assistant, Model, Provider } from "./types";

const assistant = (over: Partial<Assistant>) =>
  ({ id: "a", name: "A", system_prompt: "", tool_ids: [], skill_ids: [], is_starred: false, ...over }) as Assistant;

describe("contact lists", () => {
  it.each([
    [{ role: "Editor", description: "d", system_prompt: "p" }, "Editor"],
    [{ role: "  ", description: "Fixes prose", system_prompt: "p" }, "Fixes prose"],
    [{ system_prompt: `  ${"x".repeat(49)} ${"y".repeat(70)}` }, `${"x".repeat(49)}...`],
    [{ system_prompt: "z".repeat(120) }, `${"z".repeat(50)}...`],
    [{ system_prompt: " short " }, "short"],
  ])("persona of %j is %j", (over, shown) => {
    expect(persona(assistant(over))).toBe(shown);
  });

  it("groups assistants with Ungrouped first, then by name", () => {
    const groups = assistantGroups([
      assistant({ id: "1", group_name: "Writing" }),
      assistant({ id: "2", group_name: null }),
      assistant({ id: "3", group_name: "Code" }),
      assistant({ id: "4", group_name: "  " }),
    ]);
    expect(groups.map((g) => [g.id, g.items.map((a) => a.id)])).toEqual([
      ["group:Ungrouped", ["2", "4"]],
      ["group:Code", ["3"]],
      ["group:Writing", ["1"]],
    ]);
  });

  it("a rename to blank or to Ungrouped (with blanks) means no group", () => {
    expect([renamedGroup("  Ungrouped "), renamedGroup(" "), renamedGroup(" Team ")]).toEqual([null, null, "Team"]);
    const list = [assistant({ id: "1", group_name: "Old" }), assistant({ id: "2", group_name: "New" })];
    expect(groupRenames(list, "Old", " Ungrouped ").map(([a, group]) => [a.id, group])).toEqual([["1", null]]);
    expect(groupRenames(list, "Old", "Old")).toEqual([]);
  });

  it("lists providers in order with their live models only", () => {
    const providers = [
      { id: "p1", name: "One" },
      { id: "p2", name: "Two" },
      { id: "p3", name: "Three" },
    ] as Provider[];
    const models = [
      { id: "m1", provider_id: "p2", is_deleted: false },
      { id: "m2", provider_id: "p1", is_deleted: true },
      { id: "m3", provider_id: "p3", is_deleted: false },
    ] as Model[];
    expect(vendorGroups(providers, models).map((g) => g.name)).toEqual(["Two", "Three"]);
  });
});
