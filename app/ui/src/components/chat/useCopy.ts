// A copy button's state: copies a text or an image and confirms it for a moment. Kept apart from
// the code block so the buttons of the first screen do not pull in the highlighter.

import { useEffect, useRef, useState } from "react";
import { logger } from "@/lib/logger";

export const COPY_CONFIRM_MS = 2000;

export function useCopy(ms = COPY_CONFIRM_MS): [boolean, (what: string | (() => Promise<unknown>)) => void] {
  const [copied, setCopied] = useState(false);
  // The clipboard may answer after the component is gone: then nothing is confirmed, and a pending
  // confirmation's timer goes with the component.
  const mounted = useRef(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      window.clearTimeout(timer.current);
    };
  }, []);
  // A text goes to the clipboard here; anything else (an image) is copied by the given function.
  const copy = (what: string | (() => Promise<unknown>)) => {
    (typeof what === "string" ? navigator.clipboard?.writeText(what) : what())
      ?.then(() => {
        if (!mounted.current) return;
        setCopied(true);
        window.clearTimeout(timer.current);
        timer.current = window.setTimeout(() => setCopied(false), ms);
      })
      .catch((e) => logger.warn("Failed to copy:", String(e)));
  };
  return [copied, copy];
}
