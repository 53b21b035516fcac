import { describe, expect, it } from "vitest";
import { parseErrorDetail, statusLabel, statusSeverity } from "./errorDetail";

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
