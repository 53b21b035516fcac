import { eventually } from "@/test/eventually";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { invoke, listen, subscribe } from "./bridge";

afterEach(removeFakeBridge);

describe("invoke", () => {
  it("passes arguments through and rejects with the core's value unchanged", async () => {
    const bridge = installFakeBridge({
      get_setting: (args) => `value of ${args.key}`,
      unlock_sync: () => Promise.reject({ code: "wrongPassphrase", message: "bad" }),
    });
    await expect(invoke("get_setting", { key: "theme" })).resolves.toBe("value of theme");
    await expect(invoke("unlock_sync", { passphrase: "x" })).rejects.toEqual({
      code: "wrongPassphrase",
      message: "bad",
    });
    // @ts-expect-error: a name outside the contract does not compile
    await expect(invoke("no_such_command")).rejects.toBe("Command no_such_command not found");
    expect(bridge.calls[0]).toEqual({ cmd: "get_setting", args: { key: "theme" } });
  });

  it("rejects outside the shell instead of throwing", async () => {
    await expect(invoke("list_conversations")).rejects.toMatch(/not available/);
  });
});

describe("the typed contract", () => {
  // Checked by the compiler: the function only has to type-check, it never runs.
  it("rejects misspelt commands, arguments and events at build time", () => {
    const neverCalled = () => {
      // @ts-expect-error: misspelt command
      void invoke("list_conversation");
      // @ts-expect-error: misspelt argument
      void invoke("get_setting", { kye: "theme" });
      // @ts-expect-error: a required argument left out
      void invoke("get_setting");
      // @ts-expect-error: wrong argument type
      void invoke("list_conversation_ids_by_preset", { presetId: "p", limit: "5" });
      // @ts-expect-error: misspelt event
      void listen("sync-merge", () => {});
      // The shell's plugin commands stay open; optional arguments may be left out.
      void invoke("plugin:app|version");
      void invoke("search_chat_history", { query: "q" });
    };
    expect(typeof neverCalled).toBe("function");
  });
});

describe("events", () => {
  it("delivers payloads until unlisten removes both sides", async () => {
    const bridge = installFakeBridge();
    const seen: unknown[] = [];
    const unlisten = await listen("chat-complete", (e) => seen.push(e.payload));
    expect(bridge.calls[0]).toMatchObject({
      cmd: "plugin:event|listen",
      args: { event: "chat-complete", target: { kind: "Any" }, handler: expect.any(Number) },
    });

    bridge.emit("chat-complete", { conversation_id: "c1" });
    bridge.emit("other-event", 1);
    unlisten();
    bridge.emit("chat-complete", { conversation_id: "c2" });

    expect(seen).toEqual([{ conversation_id: "c1" }]);
    expect(bridge.calls.at(-1)).toMatchObject({ cmd: "plugin:event|unlisten", args: { event: "chat-complete" } });
    expect(bridge.liveListeners("chat-complete")).toBe(0);
  });

  it("ends a subscription whose owner was torn down before it resolved", async () => {
    const bridge = installFakeBridge();
    const release = bridge.holdListens();
    const handler = vi.fn();
    const teardown = subscribe("sync-merged", handler, vi.fn());
    teardown();
    release();
    await eventually(() => expect(bridge.calls.some((c) => c.cmd === "plugin:event|unlisten")).toBe(true));
    bridge.emit("sync-merged");
    expect(handler).not.toHaveBeenCalled();
    expect(bridge.liveListeners("sync-merged")).toBe(0);
  });

  it("reports a failed subscription and does not retry", async () => {
    const bridge = installFakeBridge({ "plugin:event|listen": () => Promise.reject("not allowed") });
    const onError = vi.fn();
    subscribe("skills-changed", vi.fn(), onError);
    await eventually(() => expect(onError).toHaveBeenCalledWith("not allowed"));
    expect(bridge.calls.filter((c) => c.cmd === "plugin:event|listen")).toHaveLength(1);
  });
});
