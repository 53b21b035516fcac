// Turns a provider error text into a short summary with its HTTP status, for the failed-turn rows.

export interface ErrorDetail {
  statusCode: number | null;
  statusText: string | null;
  providerCode: string | null;
  providerMessage: string | null;
  type: string | null;
  code: string | null;
  summary: string;
  raw: string;
}

const STATUS_TEXTS: Record<number, string> = {
  400: "Bad Request",
  401: "Unauthorized",
  403: "Forbidden",
  404: "Not Found",
  408: "Timeout",
  413: "Payload Too Large",
  422: "Unprocessable",
  429: "Rate Limited",
  500: "Server Error",
  502: "Bad Gateway",
  503: "Service Unavailable",
  504: "Gateway Timeout",
};

/** Badge text of a status code. */
export function statusLabel(code: number): string {
  return STATUS_TEXTS[code] ?? `Error ${code}`;
}

/** "error" from 500, "warning" from 400. */
export function statusSeverity(code: number): "error" | "warning" | "none" {
  return code >= 500 ? "error" : code >= 400 ? "warning" : "none";
}

const PREFIXES = [
  /^stream error:\s*/i,
  /^provider error:\s*/i,
  /^failed to create agent:\s*/i,
  /^completionerror:\s*/i,
];

export function parseErrorDetail(raw: string): ErrorDetail {
  let rest = raw;
  let statusCode: number | null = null;
  let statusText: string | null = null;
  let providerCode: string | null = null;
  let stripped = false;

  const bracketStatus = /^\[HTTP (\d{3})\]\s+/.exec(rest);
  if (bracketStatus) {
    statusCode = Number(bracketStatus[1]);
    rest = rest.slice(bracketStatus[0].length);
    stripped = true;
  }
  const bracketWord = /^\[([^\]]+)\]\s+/.exec(rest);
  if (bracketWord) {
    providerCode = bracketWord[1];
    rest = rest.slice(bracketWord[0].length);
    stripped = true;
  }
  if (statusCode === null) {
    const inline = /\b(?:HTTP|status code)\s*:?\s*(\d{3})(?:\s+([A-Za-z][A-Za-z ]*[A-Za-z]))?/i.exec(rest);
    const invalid = /Invalid status code\s+(\d{3})\s+(.*?)\s+with message:/i.exec(rest);
    if (inline) {
      statusCode = Number(inline[1]);
      statusText = inline[2] ?? null;
    } else if (invalid) {
      statusCode = Number(invalid[1]);
      statusText = invalid[2] || null;
    }
  }

  let providerMessage: string | null = null;
  let type: string | null = null;
  let code: string | null = null;
  const open = rest.indexOf("{");
  const close = rest.lastIndexOf("}");
  if (open >= 0 && close > open) {
    try {
      const json = JSON.parse(rest.slice(open, close + 1)) as Record<string, unknown>;
      const err = json.error;
      const obj = err && typeof err === "object" ? (err as Record<string, unknown>) : json;
      if (typeof obj.message === "string") providerMessage = obj.message;
      else if (typeof err === "string") providerMessage = err;
      if (obj.type !== undefined && obj.type !== null) type = String(obj.type);
      if (obj.code !== undefined && obj.code !== null) code = String(obj.code);
    } catch {
      // Not JSON: the text itself is the summary.
    }
  }

  let summary = providerMessage ?? rest;
  if (!providerMessage && !stripped) {
    for (const p of PREFIXES) summary = summary.replace(p, "");
    summary = summary.replace(/^.*?Invalid status code.*?with message:\s*/i, "");
  }
  if (statusCode !== null && !statusText) statusText = statusLabel(statusCode);
  return { statusCode, statusText, providerCode, providerMessage, type, code, summary: summary.trim(), raw };
}

// How providers and local servers say the request does not fit the model's context window.
const CONTEXT_OVERFLOW = [
  /context[_ ]length[_ ]exceeded/i,
  /exceed_context_size_error/i,
  /exceeds? (?:the )?(?:available |maximum )?context/i,
  /maximum context length/i,
  /context (?:window|size|length) (?:is )?(?:too small|exceeded|overflow)/i,
  /prompt is too long/i,
  /too many tokens/i,
  /\bn_ctx\b/i,
];

/** Whether an error says the request was larger than the model's context window. */
export function isContextOverflow(d: ErrorDetail): boolean {
  const texts = [d.raw, d.providerMessage ?? "", d.type ?? "", d.code ?? ""];
  return CONTEXT_OVERFLOW.some((pattern) => texts.some((text) => pattern.test(text)));
}

/** The translation key of what the user can do about an error, when the page knows one. */
export function errorAdviceKey(d: ErrorDetail): "chat:turn.contextTooSmall" | null {
  return isContextOverflow(d) ? "chat:turn.contextTooSmall" : null;
}
