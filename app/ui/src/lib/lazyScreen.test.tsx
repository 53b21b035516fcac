import { Suspense } from "react";
import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { lazyScreen } from "./lazyScreen";
import { logger } from "./logger";

describe("screens fetched on demand", () => {
  it("shows the screen once its code has arrived", async () => {
    const Screen = lazyScreen("greeting", async () => ({ who }: { who: string }) => <p>Hello {who}</p>);
    render(
      <Suspense fallback={null}>
        <Screen who="there" />
      </Suspense>,
    );
    expect(await screen.findByText("Hello there")).toBeInTheDocument();
  });

  it("logs a failed fetch and leaves only that screen empty", async () => {
    const error = vi.spyOn(logger, "error");
    const Screen = lazyScreen("settings dialog", () => Promise.reject(new Error("asset missing")));
    render(
      <>
        <p>Still here</p>
        <Suspense fallback={null}>
          <Screen />
        </Suspense>
      </>,
    );
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith("Failed to load the settings dialog:", "asset missing"));
    expect(screen.getByText("Still here")).toBeInTheDocument();
  });
});
