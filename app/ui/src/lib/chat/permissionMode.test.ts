import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { renderHook, waitFor } from "@testing-library/react";
import {
  effectiveMode,
  fetchAutoReviewStatus,
  modeChange,
  modeHintKey,
  useComposerTextNotice,
  type AutoReviewStatus,
} from "./permissionMode";

const unavailable = (cause: string | null): AutoReviewStatus => ({ resolution: "ask", reason: "no", cause });
const judged: AutoReviewStatus = { resolution: "judged", reason: null, cause: null };

describe("the permission mode shown", () => {
  it.each([
    ["yolo", "auto", null, "yolo"],
    [undefined, "auto", null, "auto"],
    [undefined, "bogus", null, "ask"],
    [undefined, undefined, null, "ask"],
    ["auto", "ask", judged, "auto"],
    ["auto", "ask", unavailable("rateLimited"), "ask"],
    [undefined, "auto", unavailable(null), "ask"],
    ["yolo", "ask", unavailable("unreachable"), "yolo"],
  ] as const)("stored %j with default %j and status %j shows %s", (stored, fallback, status, want) => {
    expect(effectiveMode(stored, fallback, status)).toBe(want);
  });

  it.each([
    ["ask", true, null, "chat:permission.mode.askSandboxHint"],
    ["ask", false, null, "chat:permission.mode.askHint"],
    ["yolo", true, null, "chat:permission.mode.yoloHint"],
    ["auto", false, judged, "chat:permission.mode.autoHint"],
    ["auto", false, unavailable("rateLimited"), "chat:permission.mode.autoUnavailableCause.rateLimited"],
    ["auto", false, unavailable("somethingNew"), "chat:permission.mode.autoUnavailable"],
  ] as const)("the hint of %s (sandbox %j, status %j) is %s", (mode, sandbox, status, want) => {
    expect(modeHintKey(mode, sandbox, status)).toBe(want);
  });

  it.each([
    ["ask", "ask", "none"],
    ["ask", "auto", "store"],
    ["yolo", "ask", "store"],
    ["ask", "yolo", "confirm"],
    ["yolo", "yolo", "none"],
  ] as const)("choosing %s→%s does %s", (from, to, want) => {
    expect(modeChange(from, to)).toBe(want);
  });
});

describe("asking whether the reviewer can run", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge({
      get_auto_review_status: () => ({ resolution: "ask", reason: "Out of credit", cause: "rateLimited" }),
    });
  });
  afterEach(() => removeFakeBridge());

  it("asks without a recheck the first time a model is asked in this window, with one afterwards", async () => {
    expect(await fetchAutoReviewStatus("model-once")).toEqual({
      resolution: "ask",
      reason: "Out of credit",
      cause: "rateLimited",
    });
    await fetchAutoReviewStatus("model-once");
    const rechecks = bridge.calls.filter((c) => c.cmd === "get_auto_review_status").map((c) => c.args.recheck);
    expect(rechecks).toEqual([false, true]);
  });

  it("never asks the core to check again a model that could judge", async () => {
    bridge.handlers.get_auto_review_status = () => ({ resolution: "judged", reason: null, cause: null });
    for (let i = 0; i < 3; i++) await fetchAutoReviewStatus("model-good");
    const rechecks = bridge.calls
      .filter((c) => c.cmd === "get_auto_review_status" && c.args.modelDbId === "model-good")
      .map((c) => c.args.recheck);
    expect(rechecks).toEqual([false, false, false]);
  });

  it("counts a failure as no answer, which leaves Auto available", async () => {
    bridge.handlers.get_auto_review_status = () => Promise.reject("judge offline");
    const status = await fetchAutoReviewStatus("model-failing");
    expect(status).toBeNull();
    expect(effectiveMode("auto", "ask", status)).toBe("auto");
  });
});

describe("the message box's text, as the core hears of it", () => {
  afterEach(() => removeFakeBridge());

  it("is told when the box shows, when text appears and when it is empty again or goes away, not on every key", async () => {
    const bridge = installFakeBridge({ note_composer_text: () => null });
    const notes = () => bridge.calls.filter((c) => c.cmd === "note_composer_text").map((c) => c.args.hasText);
    const { rerender, unmount } = renderHook(({ has }) => useComposerTextNotice(has), {
      initialProps: { has: false },
    });
    rerender({ has: true });
    rerender({ has: true });
    rerender({ has: false });
    rerender({ has: true });
    unmount();
    await waitFor(() => expect(notes()).toEqual([false, true, false, true, false]));
  });
});
