import { afterEach, describe, expect, it } from "vitest";
import { isMacLike, isModalDialogOpen, isNewConversationShortcut, newConversationShortcutLabel } from "./shortcuts";

const key = (k: string, mods: Partial<{ ctrl: boolean; meta: boolean; shift: boolean; alt: boolean }> = {}) => ({
  key: k,
  ctrlKey: !!mods.ctrl,
  metaKey: !!mods.meta,
  shiftKey: !!mods.shift,
  altKey: !!mods.alt,
});

describe("new-conversation shortcut", () => {
  it.each([
    ["Ctrl+N elsewhere", key("n", { ctrl: true }), false, true],
    ["Ctrl+Shift+N", key("N", { ctrl: true, shift: true }), false, false],
    ["Ctrl+Alt+N", key("n", { ctrl: true, alt: true }), false, false],
    ["Cmd+N elsewhere", key("n", { meta: true }), false, false],
    ["Ctrl+Cmd+N elsewhere", key("n", { ctrl: true, meta: true }), false, false],
    ["Cmd+N on a Mac, capital key", key("N", { meta: true }), true, true],
    ["Ctrl+N on a Mac", key("n", { ctrl: true }), true, false],
    ["plain N", key("n"), false, false],
  ])("%s", (_, event, mac, expected) => {
    expect(isNewConversationShortcut(event, mac)).toBe(expected);
  });

  it("is shown as the platform writes it", () => {
    expect(isMacLike("MacIntel")).toBe(true);
    expect(isMacLike("iPad")).toBe(true);
    expect(isMacLike("Linux x86_64")).toBe(false);
    expect(newConversationShortcutLabel(true)).toBe("⌘N");
    expect(newConversationShortcutLabel(false)).toBe("Ctrl+N");
  });
});

describe("open modal dialog", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  it.each([
    ["no dialog", "<div></div>", false],
    ["a dialog", '<div role="dialog"></div>', true],
    ["an alert dialog", '<div role="alertdialog"></div>', true],
    ["a non-modal dialog", '<div role="dialog" aria-modal="false"></div>', false],
    ["a dialog inside an inert subtree", '<div inert><div role="dialog"></div></div>', false],
  ])("%s", (_, html, expected) => {
    document.body.innerHTML = html;
    expect(isModalDialogOpen()).toBe(expected);
  });
});
