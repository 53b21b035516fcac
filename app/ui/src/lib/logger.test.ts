import { eventually } from "@/test/eventually";
import { describe, expect, it, vi } from "vitest";
import { formatLogLine, Logger, logFileName } from "./logger";

function recordingLogger(options: { level?: unknown; now?: () => Date; readFails?: boolean } = {}) {
  const lines: { path: string; line: string }[] = [];
  const saved: string[] = [];
  const logger = new Logger({
    write: async (path, line) => {
      lines.push({ path, line });
    },
    now: options.now,
    readLevel: options.readFails ? () => Promise.reject("no database") : async () => options.level ?? null,
    saveLevel: async (level) => {
      saved.push(level);
    },
  });
  return { logger, lines, saved };
}

describe("log lines", () => {
  const at = new Date("2026-12-17T09:02:26.123Z");

  it("puts data as JSON after a blank only when given", () => {
    expect(formatLogLine(at, "info", "Loaded models:", 3)).toBe("2026-12-17T09:02:26.123Z [INFO] Loaded models: 3\n");
    expect(formatLogLine(at, "warn", "No data")).toBe("2026-12-17T09:02:26.123Z [WARN] No data\n");
    expect(formatLogLine(at, "error", "Failed:", { a: [1, "x"] })).toBe(
      '2026-12-17T09:02:26.123Z [ERROR] Failed: {"a":[1,"x"]}\n',
    );
    expect(formatLogLine(at, "debug", "Null is data:", null)).toBe(
      "2026-12-17T09:02:26.123Z [DEBUG] Null is data: null\n",
    );
  });

  it("survives data that JSON cannot hold", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(formatLogLine(at, "info", "Cycle:", cyclic)).toMatch(/^\S+ \[INFO\] Cycle: ".*"\n$/);
    expect(formatLogLine(at, "error", "Err:", new Error("boom"))).toContain('Err: "boom"');
  });

  it("never writes credentials, however deep in the data they sit", () => {
    const line = formatLogLine(at, "info", "Saving:", {
      req: { name: "OpenAI", api_key: "sk-live-1", nested: [{ apiKey: "sk-live-2", auth_token: "t-3" }] },
      password: "hunter2",
      max_tokens: 4096,
      empty_api_key: "",
    });
    for (const secret of ["sk-live-1", "sk-live-2", "t-3", "hunter2"]) expect(line).not.toContain(secret);
    expect(line).toContain('"name":"OpenAI"');
    expect(line).toContain('"max_tokens":4096');
  });
});

describe("daily log file", () => {
  it("is named by the local day while the lines carry UTC times", async () => {
    // The tests run in Asia/Shanghai (UTC+8): local midnight is 16:00 UTC of the same UTC day.
    let now = new Date(2026, 11, 17, 23, 59, 58);
    const { logger, lines } = recordingLogger({ now: () => now });
    await logger.ready;
    logger.info("before midnight");
    now = new Date(2026, 11, 18, 0, 0, 3);
    logger.info("after midnight");

    expect(lines.map((l) => l.path)).toEqual([
      "logs/lumadrift-frontend-2026-12-17.log",
      "logs/lumadrift-frontend-2026-12-18.log",
    ]);
    expect(lines[0].line.startsWith("2026-12-17T15:59:58.000Z [INFO]")).toBe(true);
    expect(lines[1].line.startsWith("2026-12-17T16:00:03.000Z [INFO]")).toBe(true);
  });

  it("pads month and day", () => {
    expect(logFileName(new Date(2027, 0, 5, 12))).toBe("lumadrift-frontend-2027-01-05.log");
  });
});

describe("levels", () => {
  it("drops lines below the stored level", async () => {
    const { logger, lines } = recordingLogger({ level: "warn" });
    await logger.ready;
    logger.info("not written");
    logger.error("written");
    expect(lines).toHaveLength(1);
    expect(lines[0].line).toMatch(/\[ERROR\] written\n$/);
  });

  it.each([
    ["an invalid value", { level: "verbose" }],
    ["a missing value", { level: null }],
    ["a failed read", { readFails: true }],
  ])("keeps info after %s", async (_, options) => {
    const { logger, lines } = recordingLogger(options);
    await logger.ready;
    expect(logger.getLevel()).toBe("info");
    logger.debug("dropped");
    logger.info("kept");
    expect(lines).toHaveLength(1);
  });

  it("switches at once and saves the new level", async () => {
    const { logger, lines, saved } = recordingLogger();
    await logger.ready;
    logger.setLevel("trace");
    logger.trace("now visible");
    expect(lines).toHaveLength(1);
    expect(saved).toEqual(["trace"]);
  });
});

describe("failing writes", () => {
  it("reach only the console and never the caller", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const logger = new Logger({
      write: () => Promise.reject(new Error("disk full")),
      readLevel: async () => null,
      saveLevel: async () => {},
    });
    expect(() => logger.error("boom")).not.toThrow();
    await eventually(() =>
      expect(consoleError).toHaveBeenCalledWith("Failed to write log to file:", expect.any(Error)),
    );
  });
});
