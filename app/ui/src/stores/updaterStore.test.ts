import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { compareVersions, useUpdaterStore } from "./updaterStore";

afterEach(() => {
  removeFakeBridge();
});

describe("updater", () => {
  it.each([
    ["1.2", "1.2.0", 0],
    ["1.2.1", "1.2", 1],
    ["1.10", "1.9", 1],
    ["1.x.3", "1.0.3", 0],
    ["0.9", "1", -1],
  ])("compares %s with %s", (a, b, expected) => {
    expect(Math.sign(compareVersions(a, b))).toBe(expected);
  });

  it.each([
    ["1.2.0", null],
    ["1.2.1", "1.2.1"],
  ])("with 1.2 skipped, an offered %s gives %s", async (version, expected) => {
    installFakeBridge({ "plugin:updater|check": () => ({ rid: 7, version }), "plugin:resources|close": () => null });
    useUpdaterStore.setState({ skippedVersion: "1.2" });
    const update = await useUpdaterStore.getState().checkForUpdates(true);
    expect(update?.version ?? null).toBe(expected);
    expect(useUpdaterStore.getState()).toMatchObject({
      status: "idle",
      update: expected ? { version: expected } : null,
    });
  });

  it("keeps no error text after a failed silent check, but does after a manual one", async () => {
    installFakeBridge({ "plugin:updater|check": () => Promise.reject("offline") });
    await useUpdaterStore.getState().checkForUpdates(true);
    expect(useUpdaterStore.getState()).toMatchObject({ status: "idle", error: null });
    await useUpdaterStore.getState().checkForUpdates(false);
    expect(useUpdaterStore.getState().error).toBe("offline");
  });

  it("downloads and installs without a handle when the plugin keeps the update itself", async () => {
    const bridge = installFakeBridge({
      "plugin:updater|download": () => null,
      "plugin:updater|install": () => null,
      "plugin:process|restart": () => null,
    });
    useUpdaterStore.setState({ update: { version: "2.0.0" } });
    await useUpdaterStore.getState().downloadUpdate();
    await useUpdaterStore.getState().installAndRestart();
    expect(bridge.calls.map((c) => [c.cmd, Object.keys(c.args)])).toEqual([
      ["plugin:updater|download", ["onEvent"]],
      ["plugin:updater|install", []],
      ["plugin:process|restart", []],
    ]);
  });

  it("counts download progress and becomes ready", async () => {
    const bridge = installFakeBridge({
      "plugin:updater|download": (args) => {
        const report = bridge.callback(args.onEvent)!;
        report({ event: "Started", data: { contentLength: 300 } });
        report({ event: "Progress", data: { chunkLength: 100 } });
        report({ event: "Progress", data: { chunkLength: 200 } });
        report({ event: "Finished" });
        return null;
      },
    });
    useUpdaterStore.setState({ update: { rid: 1, version: "2.0.0" } });
    await useUpdaterStore.getState().downloadUpdate();
    expect(useUpdaterStore.getState()).toMatchObject({ status: "ready", downloadedBytes: 300, totalBytes: 300 });
    expect(bridge.calls[0].args).toEqual({ rid: 1, onEvent: expect.any(Number) });
    // The progress channel is released once the download ends.
    expect(bridge.callback(bridge.calls[0].args.onEvent)).toBeUndefined();
  });
});
