import { vi } from "vitest";

/** Retries an assertion until it holds; generous, since the suite may share a loaded machine. */
export function eventually<T>(check: () => T | Promise<T>): Promise<T> {
  return vi.waitFor(check, { timeout: 10_000, interval: 20 });
}
