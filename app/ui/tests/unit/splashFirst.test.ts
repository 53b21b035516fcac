import { describe, expect, it } from "vitest";
import { startMainAfterFirstPaint } from "../../vite/splashFirst";

const script = (src: string) => `<script type="module" crossorigin src="${src}"></script>`;
const page = (...scripts: string[]) =>
  `<html><head><script src="/theme-init.js"></script>${scripts.join("")}<link rel="stylesheet" href="/a.css"></head><body><div id="root"><div id="splash"></div></div></body></html>`;

describe("the built page starts its main script after the first paint", () => {
  it("turns the main script into a preload that the boot script starts", () => {
    const html = startMainAfterFirstPaint(page(script("/assets/index-A1.js")));
    expect(html).not.toContain('type="module"');
    expect(html).toContain('<link rel="modulepreload" crossorigin href="/assets/index-A1.js" data-main-entry>');
    // The boot script comes after the preload it reads, and the rest of the page stays as it was.
    expect(html.indexOf('src="/boot.js"')).toBeGreaterThan(html.indexOf("data-main-entry"));
    expect(html).toContain('<script src="/theme-init.js"></script>');
    expect(html).toContain('<div id="splash"></div>');
  });

  it.each([
    ["no main script", page()],
    ["two main scripts", page(script("/assets/index-A1.js"), script("/assets/other-B2.js"))],
  ])("fails the build for a page with %s", (_, html) => {
    expect(() => startMainAfterFirstPaint(html)).toThrow(/main scripts; exactly one was expected/);
  });
});
