/**
 * Every store, and every piece of page-wide state beside the stores, registers how to return to
 * the state the page first made. Tests reset them all after each case (src/test/setup.ts), so no
 * test leaks state into the next and a new store cannot be forgotten in a hand-kept list.
 */

interface Store {
  getState(): unknown;
  // Each store's setState has its own overloads (immer's takes drafts); only the replacing form is used.
  setState: (...args: never[]) => void;
}

const resets = new Map<unknown, () => void>();

/** Registers a function that forgets some page-wide state. */
export function registerReset(reset: () => void): void {
  resets.set(reset, reset);
}

/** Registers a store to be put back to the state it had when it was registered. */
export function registerStore(store: Store): void {
  const initial = store.getState();
  resets.set(store, () => (store.setState as (state: unknown, replace: true) => void)(initial, true));
}

export function isRegistered(store: Store): boolean {
  return resets.has(store);
}

/** Returns every registered store and state to how the page first made it. */
export function resetStores(): void {
  for (const reset of resets.values()) reset();
}
