import type { Plugin } from "vite";

/**
 * WebKit paints nothing before the document is parsed and every style sheet it has asked for has
 * arrived, and a module script written into the page runs before parsing ends, so the splash in
 * index.html would wait for the main style sheet and for the whole main script to be fetched,
 * parsed and run. The built page instead names its main script and its style sheet in links without
 * a "rel" (so nothing asks for either yet), and the boot script "/boot.js" loads both from the first
 * frame, after the splash is on the screen. (A preload was tried: WebKit fetched the script again
 * for the module, so it only added a request before the first paint.)
 */
export function startMainAfterFirstPaint(html: string): string {
  const entry = /<script type="module" crossorigin src="([^"]+)"><\/script>/g;
  const found = [...html.matchAll(entry)];
  if (found.length !== 1) {
    throw new Error(`the built page has ${found.length} main scripts; exactly one was expected`);
  }
  const [tag, src] = found[0];
  const styles = [...html.matchAll(/<link rel="stylesheet" crossorigin href="([^"]+)">/g)];
  if (styles.length !== 1) {
    throw new Error(`the built page has ${styles.length} main style sheets; exactly one was expected`);
  }
  const [styleTag, href] = styles[0];
  return html
    .replace(styleTag, `<link crossorigin href="${href}" data-main-style>`)
    .replace(tag, `<link crossorigin href="${src}" data-main-entry>\n    <script defer src="/boot.js"></script>`);
}

/** The build step of the above; the development server keeps its own module script. */
export function splashFirst(): Plugin {
  return {
    name: "lumadrift-splash-first",
    apply: "build",
    transformIndexHtml: { order: "post", handler: startMainAfterFirstPaint },
  };
}
