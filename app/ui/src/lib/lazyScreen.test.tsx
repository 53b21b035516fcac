import { Component, useState, type ReactNode } from "react";
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { lazyScreen } from "./lazyScreen";
import { logger } from "./logger";

class Guard extends Component<{ children: ReactNode }, { caught: string | null }> {
  state = { caught: null as string | null };
  static getDerivedStateFromError(error: unknown) {
    return { caught: String(error) };
  }
  render() {
    return this.state.caught ? <p>caught {this.state.caught}</p> : this.props.children;
  }
}

// React reads this to know whether updates are expected inside act().
const reactGlobals = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };

/** A module whose arrival the test decides. */
function deferredModule<P>() {
  let arrive!: (c: (props: P) => ReactNode) => void;
  const module = new Promise<(props: P) => ReactNode>((resolve) => (arrive = resolve));
  return { load: () => module, arrive };
}

describe("screens fetched on demand", () => {
  it("shows the screen once its code has arrived", async () => {
    const Screen = lazyScreen("greeting", async () => ({ who }: { who: string }) => <p>Hello {who}</p>);
    render(<Screen who="there" />);
    expect(await screen.findByText("Hello there")).toBeInTheDocument();
  });

  // The page runs without act(): under it React commits at once, which would hide the hold. The
  // arrival must be drawn within the few tasks that follow it, long before any 300 ms hold.
  it("shows a screen as soon as its code arrives, not after a hold", async () => {
    const actEnvironment = reactGlobals.IS_REACT_ACT_ENVIRONMENT;
    reactGlobals.IS_REACT_ACT_ENVIRONMENT = false;
    const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
    try {
      const { load, arrive } = deferredModule<object>();
      const Screen = lazyScreen("settings dialog", load, { fallback: <p>loading</p> });
      function Opener() {
        const [open, setOpen] = useState(false);
        return (
          <>
            <button onClick={() => setOpen(true)}>open</button>
            {open && <Screen />}
          </>
        );
      }
      render(<Opener />);
      fireEvent.click(screen.getByText("open"));
      await nextTask();
      expect(screen.getByText("loading")).toBeInTheDocument();
      arrive(() => <p>Settings</p>);
      for (let i = 0; i < 10 && !screen.queryByText("Settings"); i++) await nextTask();
      expect(screen.queryByText("Settings")).toBeInTheDocument();
      expect(screen.queryByText("loading")).toBeNull();
    } finally {
      reactGlobals.IS_REACT_ACT_ENVIRONMENT = actEnvironment;
    }
  });

  it("fetches once for every instance, and a later instance draws at once", async () => {
    const load = vi.fn(async () => ({ n }: { n: number }) => <p>Screen {n}</p>);
    const Screen = lazyScreen("list", load);
    const first = render(
      <>
        <Screen n={1} />
        <Screen n={2} />
      </>,
    );
    expect(await screen.findByText("Screen 2")).toBeInTheDocument();
    first.unmount();
    render(<Screen n={3} />);
    expect(screen.getByText("Screen 3")).toBeInTheDocument();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("draws at once when its code was fetched ahead", async () => {
    const load = vi.fn(async () => () => <p>Fetched ahead</p>);
    const Screen = lazyScreen("translation view", load);
    await Screen.preload();
    render(<Screen />);
    expect(screen.getByText("Fetched ahead")).toBeInTheDocument();
    await Screen.preload();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("logs a failed fetch and leaves only that screen empty", async () => {
    const error = vi.spyOn(logger, "error");
    const Screen = lazyScreen("settings dialog", () => Promise.reject(new Error("asset missing")));
    render(
      <>
        <p>Still here</p>
        <Screen />
      </>,
    );
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith("Failed to load the settings dialog:", "asset missing"));
    expect(screen.getByText("Still here")).toBeInTheDocument();
  });

  it("hands a failed fetch to the nearest error boundary when asked to", async () => {
    vi.spyOn(logger, "error").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    const Screen = lazyScreen("chart renderer", () => Promise.reject(new Error("asset missing")), {
      onFailure: "throw",
    });
    render(
      <Guard>
        <Screen />
      </Guard>,
    );
    expect(await screen.findByText("caught Error: asset missing")).toBeInTheDocument();
  });
});
