import { describe, expect, it } from "vitest";
import { uuidv7 } from "./ids";

describe("uuidv7", () => {
  it("carries the creation time, version 7 and variant 10", () => {
    const now = Date.parse("2026-12-17T09:02:26.123Z");
    const id = uuidv7(now, new Uint8Array(16).fill(0xff));
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(parseInt(id.replace(/-/g, "").slice(0, 12), 16)).toBe(now);
    // Only the version nibble and the two variant bits override the random bytes.
    expect(id).toBe(
      `${now
        .toString(16)
        .padStart(12, "0")
        .replace(/^(.{8})/, "$1-")}-7fff-bfff-ffffffffffff`,
    );
  });

  it("differs between two ids of the same millisecond", () => {
    expect(uuidv7(1000)).not.toBe(uuidv7(1000));
  });
});
