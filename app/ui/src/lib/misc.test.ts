import { eventually } from "@/test/eventually";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge, startupHandlers } from "@/test/fakeBridge";
import { installAppListeners, SUMMARY_REFRESH_DELAY_MS } from "./appListeners";
import { filterGroups, filterItems } from "./listFilter";
import { syncErrorText } from "./syncErrors";

afterEach(() => {
  removeFakeBridge();
});

describe("sync error text", () => {
  it.each([
    ["wrong passphrase", { code: "wrongPassphrase", message: "core text" }, /^That passphrase doesn't match/],
    ["damaged data", { code: "corruptData", message: "core text" }, /appears damaged/],
    ["a failure", { code: "failed", message: "timeout" }, /^That didn't work/],
    ["an unknown code", { code: "weird", message: "core text" }, /^core text$/],
    ["plain text", "disk full", /^disk full$/],
  ])("%s", (_, error, expected) => {
    expect(syncErrorText(error)).toMatch(expected);
  });
});

describe("list filter", () => {
  const groups = [
    {
      name: "Writing",
      items: [
        { name: "Editor", content: "fix grammar" },
        { name: "Poet", content: "rhymes" },
      ],
    },
    { name: "Code", items: [{ name: "Reviewer", content: "find bugs" }] },
  ];
  const fields = (i: { name: string; content: string }) => [i.name, i.content];

  it("keeps a matching group whole and only matching items of the others", () => {
    expect(filterGroups(groups, "  WRIT ", fields)).toEqual([groups[0]]);
    expect(filterGroups(groups, "bug", fields)).toEqual([groups[1]]);
    expect(filterGroups(groups, "rhym", fields)).toEqual([{ name: "Writing", items: [groups[0].items[1]] }]);
    expect(filterGroups(groups, "nothing", fields)).toEqual([]);
    expect(filterGroups(groups, "   ", fields)).toBe(groups);
    expect(filterItems(groups[0].items, "EDIT", fields)).toEqual([groups[0].items[0]]);
  });
});

describe("application-wide listeners", () => {
  it("reload the lists after a sync merge and the skills after a change", async () => {
    const bridge = installFakeBridge(startupHandlers());
    const stop = installAppListeners();
    await eventually(() => expect(bridge.liveListeners("sync-merged")).toBe(1));
    await eventually(() => expect(bridge.liveListeners("skills-changed")).toBe(1));

    bridge.emit("sync-merged");
    await eventually(() =>
      expect(bridge.commands().sort()).toEqual(
        ["list_conversations", "list_model_parameter_presets", "list_prompts", "list_skills"].sort(),
      ),
    );
    bridge.emit("skills-changed");
    await eventually(() => expect(bridge.commands().filter((c) => c === "list_skills")).toHaveLength(2));

    stop();
    expect(bridge.liveListeners("sync-merged")).toBe(0);
  });

  it("reload the list once for a burst of finished turns, and again for a turn that ends during it", async () => {
    // The listing carries every conversation's last message: twenty turns ending together used to
    // ask for it twenty times.
    let release: () => void = () => {};
    let hold = false;
    const bridge = installFakeBridge(
      startupHandlers({
        list_conversations: () => (hold ? new Promise((r) => (release = () => r([]))) : []),
      }),
    );
    const stop = installAppListeners();
    await eventually(() => expect(bridge.liveListeners("chat-complete")).toBe(1));
    const lists = () => bridge.commands().filter((c) => c === "list_conversations").length;

    for (let i = 0; i < 20; i++) bridge.emit("chat-complete", { conversation_id: `c${i}` });
    await eventually(() => expect(lists()).toBe(1));
    await new Promise((r) => setTimeout(r, 3 * SUMMARY_REFRESH_DELAY_MS));
    expect(lists()).toBe(1);

    // A turn that ends while the reload is on its way may not be in its answer.
    hold = true;
    bridge.emit("chat-complete", { conversation_id: "a" });
    await eventually(() => expect(lists()).toBe(2));
    bridge.emit("chat-complete", { conversation_id: "b" });
    bridge.emit("chat-complete", { conversation_id: "c" });
    await new Promise((r) => setTimeout(r, 3 * SUMMARY_REFRESH_DELAY_MS));
    expect(lists()).toBe(2);
    hold = false;
    release();
    await eventually(() => expect(lists()).toBe(3));
    stop();
  });
});
