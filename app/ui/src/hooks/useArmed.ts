import { useEffect, useState } from "react";

/** How long a dialog's buttons stay disabled after a request comes to the front. */
export const ARM_DELAY_MS = 500;

/**
 * False for a moment after `key` (the front request's id) changes, so a key press or click meant for
 * the previous dialog cannot answer the next one.
 */
export function useArmed(key: string | null): boolean {
  const [armedFor, setArmedFor] = useState<string | null>(null);
  useEffect(() => {
    if (key === null) return;
    const timer = setTimeout(() => setArmedFor(key), ARM_DELAY_MS);
    return () => clearTimeout(timer);
  }, [key]);
  return key !== null && armedFor === key;
}
