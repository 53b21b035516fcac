import { produce } from "immer";
import { describe, expect, it } from "vitest";
import { freezeJson } from "./freezeJson";

describe("freezeJson", () => {
  it("freezes what immer freezes, so assigning the value leaves the same state", () => {
    const read = () =>
      JSON.parse('[{"id":"a","title":"x","nested":{"list":[1,{"deep":true}]},"none":null},[],{},"text",3]');
    const byImmer = produce({ list: [] as unknown[] }, (s) => {
      s.list = read();
    }).list;
    const frozen = freezeJson(read());
    const frozenEverywhere = (v: unknown): boolean[] =>
      typeof v !== "object" || v === null
        ? []
        : [Object.isFrozen(v), ...Object.values(v as object).flatMap(frozenEverywhere)];
    expect(frozen).toEqual(byImmer);
    expect(frozenEverywhere(frozen)).toEqual(frozenEverywhere(byImmer));
    expect(frozenEverywhere(frozen).every(Boolean)).toBe(true);
    // Assigned to a draft, the frozen value is kept as it is.
    expect(produce({ list: [] as unknown[] }, (s) => void (s.list = frozen)).list).toBe(frozen);
  });

  it("returns primitives and null unchanged", () => {
    for (const v of [null, undefined, 0, "", "text", true]) expect(freezeJson(v)).toBe(v);
  });
});
