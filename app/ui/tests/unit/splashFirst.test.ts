import { describe, expect, it } from "vitest";
import { startMainAfterFirstPaint } from "../../vite/splashFirst";

const script = (src: string) => `<script type="module" crossorigin src="${src}"></script>`;
const style = (href: string) => `<link rel="stylesheet" crossorigin href="${href}">`;
const page = (scripts: string[], styles = [style("/assets/index-C3.css")]) =>
  `<html><head><script src="/theme-init.js"></script>${scripts.join("")}${styles.join("")}</head><body><div id="root"><div id="splash"></div></div></body></html>`;

describe("the built page loads nothing but itself before the first paint", () => {
  it("names the main script and style sheet for the boot script without loading either", () => {
    const html = startMainAfterFirstPaint(page([script("/assets/index-A1.js")]));
    // Nothing that WebKit would fetch or wait for before painting: no module script, no preload,
    // no style sheet link.
    expect(html).not.toContain('type="module"');
    expect(html).not.toContain("rel=");
    expect(html).toContain('<link crossorigin href="/assets/index-A1.js" data-main-entry>');
    expect(html).toContain('<link crossorigin href="/assets/index-C3.css" data-main-style>');
    // The boot script comes after the links it reads, and the rest of the page stays as it was.
    expect(html.indexOf('src="/boot.js"')).toBeGreaterThan(html.indexOf("data-main-entry"));
    expect(html.indexOf('src="/boot.js"')).toBeLessThan(html.indexOf("data-main-style"));
    expect(html).toContain('<script src="/theme-init.js"></script>');
    expect(html).toContain('<div id="splash"></div>');
  });

  it.each([
    ["no main script", page([]), /main scripts; exactly one/],
    [
      "two main scripts",
      page([script("/assets/index-A1.js"), script("/assets/other-B2.js")]),
      /main scripts; exactly one/,
    ],
    ["no style sheet", page([script("/assets/index-A1.js")], []), /main style sheets; exactly one/],
    [
      "two style sheets",
      page([script("/assets/index-A1.js")], [style("/assets/index-C3.css"), style("/assets/other-D4.css")]),
      /main style sheets; exactly one/,
    ],
  ])("fails the build for a page with %s", (_, html, message) => {
    expect(() => startMainAfterFirstPaint(html)).toThrow(message);
  });
});
