import { describe, expect, it } from "vitest";
import { pairIds } from "@/components/chat/useScreenshots";
import { layoutCaptures, themeBackground } from "./screenshot";

describe("screenshots", () => {
  it("stacks captures centred with 24 px padding at twice the size, above a 40 px footer band", () => {
    expect(layoutCaptures([{ width: 400, height: 100 }])).toEqual({
      width: 496,
      height: 48 + 100 + 48 + 80,
      positions: [{ x: 48, y: 48 }],
    });
    const two = layoutCaptures([
      { width: 400, height: 100 },
      { width: 200, height: 50 },
    ]);
    expect(two.positions).toEqual([
      { x: 48, y: 48 },
      { x: 148, y: 196 },
    ]);
    expect(two.height).toBe(196 + 50 + 48 + 80);
  });

  const messages = [
    { id: "u1", sender_type: "user" },
    { id: "a1", sender_type: "model" },
    { id: "u2", sender_type: "user" },
    { id: "u3", sender_type: "user" },
    { id: "a3", sender_type: "assistant" },
  ];
  it.each([
    ["u1", ["u1", "a1"]],
    ["a1", ["u1", "a1"]],
    ["u2", ["u2", "a3"]],
    ["a3", ["u3", "a3"]],
    ["gone", ["gone"]],
  ])("a pair around %s is %j", (id, want) => {
    expect(pairIds(messages, id)).toEqual(want);
  });

  it("paints the theme's background", () => {
    expect([themeBackground(true), themeBackground(false)]).toEqual(["#09090b", "#ffffff"]);
  });
});
