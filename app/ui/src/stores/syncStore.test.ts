import { afterEach, describe, expect, it } from "vitest";
import { eventually } from "@/test/eventually";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { resetStores } from "@/test/resetStores";
import { useSyncStore } from "./syncStore";

afterEach(() => {
  removeFakeBridge();
  resetStores();
});

describe("sync store", () => {
  it("subscribes once, however often it loads, and takes the locked state from the first read", async () => {
    const bridge = installFakeBridge({ get_sync_setup_state: () => ({ enabled: true, needs_passphrase: true }) });
    await Promise.all([useSyncStore.getState().load(), useSyncStore.getState().load()]);
    await useSyncStore.getState().load();
    expect(bridge.calls.filter((c) => c.cmd === "plugin:event|listen").map((c) => c.args.event)).toEqual([
      "sync-locked",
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
