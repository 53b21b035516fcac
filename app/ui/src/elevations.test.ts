// Where the machine has no GPU the window paints itself, and a box with a blurred shadow pays for
// the whole blur each time anything inside it is drawn again (a key typed into a dialog's field,
// a reply streaming under a raised surface). The theme's elevations are therefore rings.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

const css = readFileSync(resolve(process.cwd(), "src/index.css"), "utf8");

/** The layers of a box-shadow list: split at the commas outside parentheses. */
function layers(value: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let from = 0;
  for (let i = 0; i < value.length; i++) {
    if (value[i] === "(") depth++;
    else if (value[i] === ")") depth--;
    else if (value[i] === "," && depth === 0) {
      out.push(value.slice(from, i).trim());
      from = i + 1;
    }
  }
  out.push(value.slice(from).trim());
  return out;
}

/** A layer's blur radius: the third of the lengths it starts with (0 when it has two). */
function blurOf(layer: string): number {
  const words = layer.split(/\s+/).filter((word) => word !== "inset");
  const end = words.findIndex((word) => !/^-?[\d.]+(px)?$/.test(word));
  return parseFloat(words.slice(0, end < 0 ? words.length : end)[2] ?? "0");
}

const elevations = [...css.matchAll(/(--elevation-(?:xs|sm|md|lg)):([^;]+);/g)].map((m) => [m[1], m[2]] as const);

describe("the theme's elevations", () => {
  it("are defined, once for both themes", () => {
    const names = elevations.map(([name]) => name);
    expect(names.length).toBeGreaterThan(0);
    expect(new Set(names).size).toBe(names.length);
  });

  it.each(elevations)("%s is drawn without a blur", (_, value) => {
    for (const layer of layers(value)) expect(blurOf(layer), layer).toBe(0);
  });

  it("are the only shadows the theme names", () => {
    const shadows = [...css.matchAll(/(--shadow[a-z-]*):([^;]+);/g)];
    expect(shadows.length).toBeGreaterThan(0);
    for (const [, name, value] of shadows) expect(value.trim(), name).toMatch(/^var\(--elevation-[a-z]+\)$/);
  });
});
