import { render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, startupHandlers } from "@/test/fakeBridge";
import { App } from "./App";

// Records when the settings dialog's module is evaluated, which happens only when its chunk is fetched,
// and whether the ready layout was on the screen by then (read at that moment, so a slow machine that
// finds the layout late cannot make the order look wrong).
const evaluated = vi.hoisted(() => ({ settings: false, afterReadyLayout: false }));
vi.mock("@/components/settings/SettingsDialog", async (original) => {
  evaluated.settings = true;
  evaluated.afterReadyLayout = document.querySelector('[data-app-state="ready"]') !== null;
  return await original();
});

afterEach(() => removeFakeBridge());

it("fetches the settings dialog's code after the ready layout, before it is first opened", async () => {
  // The start is held before its ready layout for longer than the fetch waits after it.
  let release = () => {};
  const held = new Promise<void>((resolve) => (release = resolve));
  installFakeBridge(
    startupHandlers({
      get_setting: (a) => (a.key === "onboarding_complete" ? "true" : null),
      get_self_user: async () => {
        await held;
        return { id: "user-1" };
      },
    }),
  );
  render(<App />);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  expect(document.querySelector('[data-app-state="ready"]')).toBeNull();
  expect(evaluated.settings).toBe(false);
  release();
  await waitFor(() => expect(evaluated.settings).toBe(true), { timeout: 5000 });
  expect(evaluated.afterReadyLayout).toBe(true);
  expect(screen.queryByTestId("settings-dialog")).toBeNull();
});
