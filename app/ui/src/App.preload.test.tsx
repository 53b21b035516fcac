import { render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, startupHandlers } from "@/test/fakeBridge";
import { App } from "./App";

// Records when the settings dialog's module is evaluated, which happens only when its chunk is fetched.
const evaluated = vi.hoisted(() => ({ settings: false }));
vi.mock("@/components/settings/SettingsDialog", async (original) => {
  evaluated.settings = true;
  return await original();
});

afterEach(() => removeFakeBridge());

it("fetches the settings dialog's code after the ready layout, before it is first opened", async () => {
  installFakeBridge(startupHandlers({ get_setting: (a) => (a.key === "onboarding_complete" ? "true" : null) }));
  render(<App />);
  await screen.findByTestId("main-pane");
  expect(evaluated.settings).toBe(false);
  await waitFor(() => expect(evaluated.settings).toBe(true), { timeout: 5000 });
  expect(screen.queryByTestId("settings-dialog")).toBeNull();
});
