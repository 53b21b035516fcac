import { createElement, useState, type ComponentType, type ReactNode } from "react";
import { errorMessage } from "./errors";
import { logger } from "./logger";

export interface LazyScreenOptions {
  /** Drawn until the code has arrived; nothing by default. */
  fallback?: ReactNode;
  /** "empty" (the default) draws nothing after a failed fetch; "throw" throws its error to the nearest error boundary. */
  onFailure?: "empty" | "throw";
}

type Loaded<P> = { component: ComponentType<P> } | { error: unknown };

/** A screen fetched on demand; `preload` fetches its code ahead of its first rendering. */
export type LazyScreen<P> = ComponentType<P> & { preload(): Promise<void> };

/**
 * A component whose code is fetched the first time it renders; until it has arrived the component
 * draws its fallback. A fetch that fails is logged and leaves that one screen empty instead of
 * taking the whole page down.
 *
 * Not built on React's `lazy` and Suspense: React holds the content of a suspended boundary back
 * until 300 ms after the last fallback was shown anywhere on the page, so every first opening of a
 * screen waited that long after its code was there. Here the arrival is an ordinary state update,
 * drawn in the next frame.
 */
export function lazyScreen<P extends object>(
  name: string,
  load: () => Promise<ComponentType<P>>,
  options: LazyScreenOptions = {},
): LazyScreen<P> {
  let loaded: Loaded<P> | null = null;
  let loading: Promise<Loaded<P>> | null = null;
  const start = () =>
    (loading ??= load().then(
      (component) => (loaded = { component }),
      (error: unknown) => {
        logger.error(`Failed to load the ${name}:`, errorMessage(error));
        return (loaded = { error });
      },
    ));

  function LazyScreen(props: P) {
    const [, setArrived] = useState(loaded);
    if (!loaded) {
      // Idempotent: every instance shares the one fetch, and each draws again once it has ended.
      void start().then(setArrived);
      return options.fallback ?? null;
    }
    if ("error" in loaded) {
      if (options.onFailure === "throw") throw loaded.error;
      return null;
    }
    return createElement(loaded.component, props);
  }
  LazyScreen.displayName = `LazyScreen(${name})`;
  return Object.assign(LazyScreen, { preload: () => start().then(() => {}) });
}
