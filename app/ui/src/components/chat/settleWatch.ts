// Watches a position frame by frame until it stops moving. An opened conversation is kept out of
// sight while its figures, code and images lay out around the message it opens on, so the reader
// never sees the page jump into place.

/** Frames in a row the position must hold (within a pixel) before it counts as settled. */
export const SETTLE_HELD_FRAMES = 2;
/** Content that keeps moving (an animation, a streaming reply) is shown anyway after this many. */
export const SETTLE_MAX_FRAMES = 12;

export interface FrameClock {
  request: (callback: () => void) => number;
  cancel: (handle: number) => void;
}

const windowFrames: FrameClock = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
};

/**
 * Samples `position` once per frame and calls `settled` once it has held within 1 px of the
 * previous frame's value for `SETTLE_HELD_FRAMES` frames in a row, or after `SETTLE_MAX_FRAMES`
 * frames at most. A null position (the element is not there yet) never counts as holding.
 * Returns a function that stops the watch without calling `settled`.
 */
export function watchSettle(
  position: () => number | null,
  settled: () => void,
  clock: FrameClock = windowFrames,
): () => void {
  let frames = 0;
  let held = 0;
  let last: number | null = null;
  let handle = 0;
  let stopped = false;
  const tick = () => {
    if (stopped) return;
    frames += 1;
    const now = position();
    held = now !== null && last !== null && Math.abs(now - last) < 1 ? held + 1 : 0;
    last = now;
    if (held >= SETTLE_HELD_FRAMES || frames >= SETTLE_MAX_FRAMES) {
      stopped = true;
      settled();
      return;
    }
    handle = clock.request(tick);
  };
  handle = clock.request(tick);
  return () => {
    stopped = true;
    clock.cancel(handle);
  };
}
