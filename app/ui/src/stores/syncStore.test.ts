import { afterEach, describe, expect, it } from "vitest";
import { eventually } from "@/test/eventually";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import type { SyncSetupState } from "@/lib/types";
import { useSyncStore } from "./syncStore";

afterEach(() => {
  removeFakeBridge();
});

describe("sync store", () => {
  it("subscribes once, however often it loads, and takes the locked state from the first read", async () => {
    const bridge = installFakeBridge({ get_sync_setup_state: () => ({ enabled: true, needs_passphrase: true }) });
    await Promise.all([useSyncStore.getState().load(), useSyncStore.getState().load()]);
    await useSyncStore.getState().load();
    expect(bridge.calls.filter((c) => c.cmd === "plugin:event|listen").map((c) => c.args.event)).toEqual([
      "sync-locked",
      "sync-merged",
      "sync-error",
    ]);
    expect(useSyncStore.getState().lockedEvent).toBe(true);
  });

  it("reads the state when an error arrives before it is known, and records it afterwards", async () => {
    let reads = 0;
    const bridge = installFakeBridge({
      get_sync_setup_state: () => {
        reads++;
        return reads === 1 ? Promise.reject("not ready") : { needs_passphrase: false, last_pass_error: null };
      },
    });
    await useSyncStore.getState().load();
    expect(useSyncStore.getState().info).toBeNull();

    bridge.emit("sync-error", "network down");
    await eventually(() => expect(useSyncStore.getState().info).not.toBeNull());
    bridge.emit("sync-error", "still down");
    expect(useSyncStore.getState().info?.last_pass_error).toBe("still down");
    expect(reads).toBe(2);
  });

  it("reads the state again after a merge, which may have held rows back", async () => {
    const held = [{ table: "users", row_id: "u1", label: "carol", reason: "name-taken", detail: "" }];
    let reads = 0;
    const bridge = installFakeBridge({
      get_sync_setup_state: () => (++reads === 1 ? { enabled: true } : { enabled: true, held_back: held }),
    });
    await useSyncStore.getState().load();
    expect(useSyncStore.getState().info?.held_back).toBeUndefined();
    bridge.emit("sync-merged", 3);
    await eventually(() => expect(useSyncStore.getState().info?.held_back).toEqual(held));
  });

  it("locks on the event and unlocks with the passphrase", async () => {
    const bridge = installFakeBridge({
      get_sync_setup_state: () => ({ needs_passphrase: false }),
      unlock_sync: () => ({ needs_passphrase: false, enabled: true }),
    });
    await useSyncStore.getState().load();
    bridge.emit("sync-locked");
    expect(useSyncStore.getState()).toMatchObject({ lockedEvent: true, info: { needs_passphrase: true } });
    await useSyncStore.getState().unlock("correct horse");
    expect(useSyncStore.getState().lockedEvent).toBe(false);
    expect(bridge.calls.at(-1)).toEqual({ cmd: "unlock_sync", args: { passphrase: "correct horse" } });
  });
});

describe("sync store actions", () => {
  const state = (over: Partial<SyncSetupState> = {}): SyncSetupState => ({
    enabled: true,
    onboarded: true,
    needs_onboarding: false,
    needs_passphrase: false,
    container_available: true,
    group_exists: true,
    engine_active: true,
    last_pass_error: null,
    ...over,
  });

  // action, the command it sends with its arguments, what the command answers, the lock afterwards.
  it.each([
    [
      "completeOnboarding",
      ["a passphrase"],
      "complete_sync_onboarding",
      { passphrase: "a passphrase" },
      state(),
      false,
    ],
    ["declineOnboarding", [], "decline_sync_onboarding", {}, state({ enabled: false }), false],
    ["unlock", ["words"], "unlock_sync", { passphrase: "words" }, state(), false],
    ["tryJoin", [], "try_join_sync", {}, state(), false],
    ["enable", [], "enable_sync", {}, state({ needs_passphrase: true }), true],
    ["enable", [], "enable_sync", {}, state(), false],
  ] as const)("%s sends %s and takes its state", async (action, args, command, sent, answer, locked) => {
    const bridge = installFakeBridge({ [command]: () => answer });
    useSyncStore.setState({ lockedEvent: !locked });
    await (useSyncStore.getState()[action] as (...a: unknown[]) => Promise<void>)(...args);
    expect(bridge.calls.at(-1)).toEqual({ cmd: command, args: sent });
    expect(useSyncStore.getState()).toMatchObject({ info: answer, lockedEvent: locked });
  });

  it.each([
    ["syncNow", "sync_now"],
    ["forcePublish", "force_sync_publish"],
  ] as const)("%s answers the pass and reads the state again", async (action, command) => {
    const pass = { enabled: true, action: "merged", rows_merged: 5, republished: false };
    const bridge = installFakeBridge({
      [command]: () => pass,
      get_sync_setup_state: () => state({ last_pass_error: null }),
    });
    useSyncStore.setState({ info: state({ last_pass_error: "old" }) });
    expect(await useSyncStore.getState()[action]()).toEqual(pass);
    expect(bridge.commands()).toEqual([command, "get_sync_setup_state"]);
    expect(useSyncStore.getState().info?.last_pass_error).toBeNull();
  });

  it("disable answers the core's message and takes the state read after it", async () => {
    const bridge = installFakeBridge({
      disable_sync: () => "Stopped publishing. Your other devices keep syncing.",
      get_sync_setup_state: () => state({ enabled: false, needs_passphrase: true }),
    });
    expect(await useSyncStore.getState().disable(false)).toBe("Stopped publishing. Your other devices keep syncing.");
    expect(bridge.calls[0]).toEqual({ cmd: "disable_sync", args: { deleteCloudData: false } });
    expect(useSyncStore.getState()).toMatchObject({ info: { enabled: false }, lockedEvent: true });
  });

  it("a rejected command leaves the state as it was and rejects with the command's error", async () => {
    installFakeBridge({ unlock_sync: () => Promise.reject({ code: "wrongPassphrase", message: "wrong passphrase" }) });
    useSyncStore.setState({ info: state(), lockedEvent: true });
    await expect(useSyncStore.getState().unlock("nope")).rejects.toEqual({
      code: "wrongPassphrase",
      message: "wrong passphrase",
    });
    expect(useSyncStore.getState().lockedEvent).toBe(true);
  });

  it("the generated passphrase is handed to the caller and stored nowhere", async () => {
    installFakeBridge({ start_sync_onboarding: () => ({ passphrase: "one two three" }) });
    expect(await useSyncStore.getState().startOnboarding()).toBe("one two three");
    expect(JSON.stringify(useSyncStore.getState())).not.toContain("one two three");
  });
});
