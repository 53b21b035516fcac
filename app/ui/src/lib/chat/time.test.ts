import { describe, expect, it } from "vitest";
import { formatMessageDateTime, formatMessageTime } from "./time";

describe("message times", () => {
  it.each(["2026-12-18T09:05:03.123Z", "2026-01-01T00:00:00Z", "2026-06-30T23:59:59+02:00", "not a time", ""])(
    "read %j as the engine's own formatting does, an unreadable one included",
    (value) => {
      expect(formatMessageTime(value)).toBe(new Date(value).toLocaleTimeString());
      expect(formatMessageDateTime(value)).toBe(new Date(value).toLocaleString());
    },
  );
});
