import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import "@/i18n";
import { loadMarkdownView } from "@/components/chat/MarkdownView";
import { preloadSectionScreens } from "@/components/layout/sectionScreens";
import { resetStores } from "@/stores/resetRegistry";

// jsdom has no layout; the command palette only needs the observer to exist, and scrolls its
// selected item into view.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};
Element.prototype.scrollIntoView ??= () => {};

// The page fetches the Markdown renderer and the sections' screens on first use; tests draw them in
// the render itself.
await Promise.all([loadMarkdownView(), preloadSectionScreens()]);

// Lenient waits: the suite also runs beside full native builds.
configure({ asyncUtilTimeout: 10_000 });

// Unmount first, so that no component renders the state being reset.
afterEach(() => {
  cleanup();
  resetStores();
});
