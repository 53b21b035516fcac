import { invoke, isInShell } from "./bridge";
import type { SETTING_DEFAULTS } from "./contract.gen";

export type LogLevel = "trace" | "debug" | "info" | "warn" | "error";

export const LOG_LEVELS: readonly LogLevel[] = ["trace", "debug", "info", "warn", "error"];

const PRIORITY: Record<LogLevel, number> = { trace: 0, debug: 1, info: 2, warn: 3, error: 4 };

export const FRONTEND_LOG_LEVEL_KEY = "log_level_frontend" satisfies keyof typeof SETTING_DEFAULTS;

export function isLogLevel(value: unknown): value is LogLevel {
  return typeof value === "string" && (LOG_LEVELS as readonly string[]).includes(value);
}

/** One log line: UTC time stamp, [LEVEL], message and, only when given, the data as JSON. */
export function formatLogLine(timestamp: Date, level: LogLevel, message: string, data?: unknown): string {
  let line = `${timestamp.toISOString()} [${level.toUpperCase()}] ${message}`;
  if (data !== undefined) line += ` ${stringifyData(data)}`;
  return `${line}\n`;
}

// Field names that hold credentials: their values never reach the log file.
const SECRET_FIELD = /(api[_-]?key|^key$|token$|secret|password|passphrase)/i;

function scrubSecrets(key: string, value: unknown): unknown {
  return key && SECRET_FIELD.test(key) && value !== null && value !== undefined && value !== "" ? "[redacted]" : value;
}

function stringifyData(data: unknown): string {
  if (data instanceof Error) return JSON.stringify(data.message);
  try {
    const text = JSON.stringify(data, scrubSecrets);
    return text === undefined ? String(data) : text;
  } catch {
    // Cycles and the like: the text form still says something useful.
    return JSON.stringify(String(data));
  }
}

/** The daily file is named by the local calendar day while the lines inside carry UTC times. */
export function logFileName(now: Date): string {
  const y = now.getFullYear();
  const m = String(now.getMonth() + 1).padStart(2, "0");
  const d = String(now.getDate()).padStart(2, "0");
  return `lumadrift-frontend-${y}-${m}-${d}.log`;
}

/** Appends one line to a file relative to the application data folder. */
export type LogWriter = (relativePath: string, line: string) => Promise<void>;

export const writeThroughShell: LogWriter = async (relativePath, line) => {
  await invoke("plugin:fs|write_text_file", {
    path: relativePath,
    data: line,
    options: { baseDir: "AppData", append: true },
  });
};

export interface LoggerOptions {
  write?: LogWriter;
  now?: () => Date;
  /** Reads the stored level; resolves to the raw value or null. */
  readLevel?: () => Promise<unknown>;
  /** Stores a new level. */
  saveLevel?: (level: LogLevel) => Promise<void>;
}

export class Logger {
  private level: LogLevel = "info";
  private readonly write: LogWriter;
  private readonly now: () => Date;
  private readonly saveLevel: (level: LogLevel) => Promise<void>;
  /** Settles once the stored level has been read (or the read failed). */
  readonly ready: Promise<void>;

  constructor(options: LoggerOptions = {}) {
    this.write = options.write ?? writeThroughShell;
    this.now = options.now ?? (() => new Date());
    this.saveLevel =
      options.saveLevel ??
      (async (level) => {
        await invoke("set_setting", { key: FRONTEND_LOG_LEVEL_KEY, value: level });
      });
    const readLevel = options.readLevel ?? (() => invoke("get_setting", { key: FRONTEND_LOG_LEVEL_KEY }));
    this.ready = readLevel().then(
      (value) => {
        if (isLogLevel(value)) this.level = value;
      },
      () => {
        // Keep "info" when the setting cannot be read.
      },
    );
  }

  getLevel(): LogLevel {
    return this.level;
  }

  setLevel(level: LogLevel): void {
    this.level = level;
    this.saveLevel(level).catch((e) => console.error("Failed to save log level setting:", e));
  }

  trace(message: string, data?: unknown): void {
    this.log("trace", message, data);
  }
  debug(message: string, data?: unknown): void {
    this.log("debug", message, data);
  }
  info(message: string, data?: unknown): void {
    this.log("info", message, data);
  }
  warn(message: string, data?: unknown): void {
    this.log("warn", message, data);
  }
  error(message: string, data?: unknown): void {
    this.log("error", message, data);
  }

  private log(level: LogLevel, message: string, data?: unknown): void {
    if (PRIORITY[level] < PRIORITY[this.level]) return;
    const now = this.now();
    const line = formatLogLine(now, level, message, data);
    let pending: Promise<void>;
    try {
      pending = this.write(`logs/${logFileName(now)}`, line);
    } catch (e) {
      pending = Promise.reject(e);
    }
    pending.catch((e) => console.error("Failed to write log to file:", e));
  }
}

/** The page's one logger. Outside the shell (tests, a plain browser) it writes nowhere. */
export const logger = new Logger(
  isInShell()
    ? {}
    : {
        write: async () => {},
        readLevel: async () => null,
        saveLevel: async () => {},
      },
);
