/**
 * A `setImmediate` for the page, installed before React's scheduler is evaluated (the main script
 * imports this module first). The scheduler runs each slice of its work in a task it posts through
 * `setImmediate` when the page has one, and otherwise through a `MessageChannel`. In this web view a
 * channel's message takes ~0.7 ms to arrive on an idle page and tens of milliseconds while the rest
 * of the program is busy (as it is during a send), against ~0.01 ms for a message the window posts
 * to itself; every render caused by a core event, and every effect, waited for one.
 *
 * Tasks run one per message, in the order they were posted. Only messages the window posted to
 * itself run them: a frame of the page cannot start one.
 */
const TAG = "lumadrift:immediate-task";

export function installImmediateTasks(target: Window & typeof globalThis = window): void {
  const scope = target as unknown as { setImmediate?: unknown };
  if (typeof scope.setImmediate === "function") return;
  const queue: Array<() => void> = [];
  target.addEventListener("message", (event) => {
    if (event.source !== target || event.data !== TAG) return;
    event.stopImmediatePropagation();
    queue.shift()?.();
  });
  scope.setImmediate = (callback: (...args: unknown[]) => void, ...args: unknown[]) => {
    queue.push(() => callback(...args));
    target.postMessage(TAG, "*");
  };
}

installImmediateTasks();
