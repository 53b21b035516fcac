import { describe, expect, it } from "vitest";
import {
  activeMention,
  classify,
  fitsUnchanged,
  fittingSides,
  formatSize,
  pastedImageName,
  rankMentions,
  sizeLimit,
} from "./attachments";

const MiB = 1024 * 1024;

describe("attachment limits", () => {
  it.each([
    ["notes.txt", 10 * MiB, "10.0 MB"],
    ["paper.pdf", 50 * MiB, "50.0 MB"],
    ["clip.mkv", 100 * MiB, "100.0 MB"],
    ["sheet.xlsx", 50 * MiB, "50.0 MB"],
    ["photo.png", 50 * MiB, "50.0 MB"],
  ])("%s may be %d bytes", (name, limit, shown) => {
    expect(sizeLimit(name, classify(name))).toBe(limit);
    expect(formatSize(limit)).toBe(shown);
  });

  it("refuses a 12 MB text file but not a 12 MB PDF", () => {
    expect(12 * MiB > sizeLimit("big.txt", classify("big.txt"))).toBe(true);
    expect(12 * MiB > sizeLimit("big.pdf", classify("big.pdf"))).toBe(false);
  });

  it("classifies by extension, then by the pasted type", () => {
    expect([
      classify("a.PNG"),
      classify("a.rs"),
      classify("a.exe"),
      classify("blob", "image/png"),
      classify("", "application/pdf"),
    ]).toEqual(["image", "document", "unsupported", "image", "document"]);
  });

  it("formats sizes", () => {
    expect([formatSize(1023), formatSize(1536), formatSize(5 * MiB)]).toEqual(["1023 B", "1.5 KB", "5.0 MB"]);
  });
});

describe("image fitting", () => {
  it("keeps small images of accepted types and converts the rest", () => {
    expect(fitsUnchanged("image/png", 1000, 800, 100_000)).toBe(true);
    expect(fitsUnchanged("image/bmp", 900, 900, 100_000)).toBe(false);
    expect(fitsUnchanged("image/png", 4000, 3000, 100_000)).toBe(false);
    expect(fitsUnchanged("image/jpeg", 1000, 1000, 4 * MiB)).toBe(false);
  });

  it("tries sides from 2,000 px down by three quarters to 200 px", () => {
    expect(fittingSides(4000)).toEqual([2000, 1500, 1125, 843, 632, 474, 355, 266, 199].filter((s) => s >= 200));
    expect(fittingSides(900)[0]).toBe(900);
  });

  it("names pasted screenshots by the time", () => {
    expect(pastedImageName("image.png", "image/png", 42)).toBe("clipboard-42.png");
    expect(pastedImageName("blob", "image/jpeg", 7)).toBe("clipboard-7.jpeg");
    expect(pastedImageName("cat.png", "image/png", 7)).toBe("cat.png");
  });
});

describe("mention ranking", () => {
  it("ranks name prefix, then name, then path, then letters in order", () => {
    const paths = ["lib/format.ts", "main.rs", "src/mama/x.ts", "docs/m_a.md", "zzz.txt"];
    expect(rankMentions(paths, "ma")).toEqual(["main.rs", "lib/format.ts", "src/mama/x.ts", "docs/m_a.md"]);
  });

  it("breaks ties by shorter path, then alphabetically, and caps the list", () => {
    expect(rankMentions(["b/ab.ts", "a/ab.ts", "ab.ts"], "ab")).toEqual(["ab.ts", "a/ab.ts", "b/ab.ts"]);
    expect(
      rankMentions(
        Array.from({ length: 60 }, (_, i) => `f${i}.ts`),
        "f",
      ),
    ).toHaveLength(50);
  });
});

describe("active mention", () => {
  it.each([
    ["@ma", 3, { start: 0, query: "ma" }],
    ["see @src/ma", 11, { start: 4, query: "src/ma" }],
    ["mail a@b.com", 12, null],
    ["@done now", 9, null],
    ["@", 1, { start: 0, query: "" }],
  ])("%j with the caret at %d", (text, caret, expected) => {
    expect(activeMention(text, caret)).toEqual(expected);
  });
});
