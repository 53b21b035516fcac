import { describe, expect, it } from "vitest";
import { SETTLE_MAX_FRAMES, watchSettle, type FrameClock } from "./settleWatch";

// A frame clock the test steps by hand: one call to `frame()` runs the callbacks of one frame.
function manualClock() {
  let queued = new Map<number, () => void>();
  let next = 1;
  const clock: FrameClock = {
    request: (callback) => {
      queued.set(next, callback);
      return next++;
    },
    cancel: (handle) => void queued.delete(handle),
  };
  const frame = () => {
    const run = [...queued.values()];
    queued = new Map();
    run.forEach((callback) => callback());
  };
  return { clock, frame, waiting: () => queued.size };
}

/** Runs a watch over the given per-frame positions and returns the frame on which it settled. */
function settleFrame(positions: (number | null)[]): number | null {
  const { clock, frame } = manualClock();
  let sampled = 0;
  let at: number | null = null;
  watchSettle(
    () => positions[Math.min(sampled++, positions.length - 1)],
    () => (at = sampled),
    clock,
  );
  for (let n = 0; n < 40 && at === null; n++) frame();
  return at;
}

describe("watchSettle", () => {
  it.each<[string, (number | null)[], number]>([
    ["a still position settles once it has held for two frames", [16, 16, 16], 3],
    ["sub-pixel wobble counts as holding", [16, 16.6, 16.2], 3],
    ["a jump restarts the count", [16, 16, 80, 80, 80], 5],
    ["a missing element never counts as holding", [null, null, null, 16, 16, 16], 6],
    [
      "a position that keeps moving is shown after the frame cap",
      Array.from({ length: 40 }, (_, i) => i * 5),
      SETTLE_MAX_FRAMES,
    ],
    ["an element that never appears is shown after the frame cap", [null], SETTLE_MAX_FRAMES],
  ])("%s", (_, positions, frame) => {
    expect(settleFrame(positions)).toBe(frame);
  });

  it("stopping the watch cancels its frame and never reports", () => {
    const { clock, frame, waiting } = manualClock();
    let settled = false;
    const stop = watchSettle(
      () => 0,
      () => (settled = true),
      clock,
    );
    frame();
    stop();
    expect(waiting()).toBe(0);
    for (let i = 0; i < SETTLE_MAX_FRAMES; i++) frame();
    expect(settled).toBe(false);
  });
});
