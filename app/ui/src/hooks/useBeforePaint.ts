import { useCallback, useLayoutEffect, useRef } from "react";

/**
 * Runs `measure` once at the start of the next frame after each commit (several commits before
 * that frame share one run), with the latest `measure`. Layout reads and the writes that follow
 * from them belong there rather than in the commit's own task: the frame lays the page out anyway,
 * so a read in its callback costs nothing extra and still comes before the frame is painted,
 * whereas a read in the commit's task lays the page out early and holds up whatever is queued
 * behind that task (after a send, the reply's first words). The returned function asks for a run
 * without a commit.
 */
export function useBeforePaint(measure: () => void): () => void {
  const latest = useRef(measure);
  const frame = useRef(0);
  const schedule = useCallback(() => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      latest.current();
    });
  }, []);
  useLayoutEffect(() => {
    latest.current = measure;
    schedule();
  });
  useLayoutEffect(
    () => () => {
      cancelAnimationFrame(frame.current);
      frame.current = 0;
    },
    [],
  );
  return schedule;
}
