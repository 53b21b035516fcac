import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import { errorMessage } from "./errors";
import { logger } from "./logger";

/**
 * A component whose code is fetched the first time it renders (inside a Suspense boundary). A fetch
 * that fails is logged and leaves that one screen empty instead of taking the whole page down.
 */
export function lazyScreen<P extends object>(
  name: string,
  load: () => Promise<ComponentType<P>>,
): LazyExoticComponent<ComponentType<P>> {
  return lazy(async () => {
    try {
      return { default: await load() };
    } catch (e) {
      logger.error(`Failed to load the ${name}:`, errorMessage(e));
      return { default: () => null };
    }
  });
}
