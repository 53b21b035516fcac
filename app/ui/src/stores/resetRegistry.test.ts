import { describe, expect, it } from "vitest";
import { isRegistered, resetStores } from "./resetRegistry";

type AnyStore = { getState(): object; setState(state: object): void };

// Every store module, so that a new one cannot slip past the registry.
const modules = import.meta.glob<Record<string, unknown>>("./*Store.ts", { eager: true });
const stores = Object.entries(modules).flatMap(([file, exports]) =>
  Object.entries(exports)
    .filter(([name]) => /^use\w+Store$/.test(name))
    .map(([name, store]) => [`${file} ${name}`, store as AnyStore] as const),
);

describe("store reset registry", () => {
  it("finds the stores", () => {
    expect(stores.map(([name]) => name)).toContain("./settingsStore.ts useSettingsStore");
  });

  it.each(stores)("%s is registered and returns to its first state", (_, store) => {
    expect(isRegistered(store)).toBe(true);
    const initial = store.getState();
    store.setState({ leftOverByATest: true });
    expect(store.getState()).not.toBe(initial);
    resetStores();
    expect(store.getState()).toBe(initial);
  });
});
