import { describe, expect, it } from "vitest";
import { errorAdviceKey, parseErrorDetail, statusLabel, statusSeverity } from "./errorDetail";

describe("error detail", () => {
  it("reads a bracketed status and the provider's JSON error", () => {
    const d = parseErrorDetail(
      '[HTTP 429] {"error":{"message":"You exceeded your quota","type":"insufficient_quota","code":"quota"}}',
    );
    expect(d).toMatchObject({
      statusCode: 429,
      statusText: "Rate Limited",
      providerMessage: "You exceeded your quota",
      type: "insufficient_quota",
      code: "quota",
      summary: "You exceeded your quota",
    });
  });

  it.each([
    ["a provider code after the status", "[HTTP 401] [invalid_key] Bad key", 401, "invalid_key", "Bad key"],
    [
      "an inline status",
      "Request failed: HTTP 503 Service Unavailable",
      503,
      null,
      "Request failed: HTTP 503 Service Unavailable",
    ],
    ["the stream prefix is removed", "Stream error: connection reset", null, null, "connection reset"],
    [
      "the invalid-status form",
      "CompletionError: Invalid status code 400 Bad Request with message: model missing",
      400,
      null,
      "model missing",
    ],
    ["a JSON error text", 'Provider error: {"error":"overloaded"}', null, null, "overloaded"],
    ["broken JSON is kept as text", "[HTTP 500] {not json}", 500, null, "{not json}"],
  ])("%s", (_, raw, status, providerCode, summary) => {
    const d = parseErrorDetail(raw);
    expect(d.statusCode).toBe(status);
    expect(d.providerCode).toBe(providerCode);
    expect(d.summary).toBe(summary);
  });

  it("labels and colours codes", () => {
    expect(statusLabel(418)).toBe("Error 418");
    expect(statusLabel(504)).toBe("Gateway Timeout");
    expect([statusSeverity(500), statusSeverity(404), statusSeverity(200)]).toEqual(["error", "warning", "none"]);
  });
});

describe("advice on an error", () => {
  it.each([
    [
      "a local server's context overflow",
      'HttpError: Invalid status code 400 Bad Request with message: {"error":{"code":400,"message":"the request exceeds the available context size, try increasing it","type":"exceed_context_size_error"}}',
    ],
    [
      "a hosted model's context overflow",
      '[HTTP 400] {"error":{"message":"This model\'s maximum context length is 4096 tokens. However, your messages resulted in 9000 tokens.","code":"context_length_exceeded"}}',
    ],
    ["an Anthropic-style overflow", "[HTTP 400] prompt is too long: 210000 tokens > 200000 maximum"],
  ])("tells what to do about %s", (_, raw) => {
    expect(errorAdviceKey(parseErrorDetail(raw))).toBe("chat:turn.contextTooSmall");
  });

  it("gives no advice for other errors", () => {
    expect(errorAdviceKey(parseErrorDetail('[HTTP 401] {"error":{"message":"invalid api key"}}'))).toBeNull();
    expect(errorAdviceKey(parseErrorDetail("Stream error: connection reset"))).toBeNull();
  });
});
