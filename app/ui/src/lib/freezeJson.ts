/**
 * Freezes a value read from JSON all the way down, as the stores' immer does when the value is
 * assigned to a draft, in one plain pass. Immer's own walk is generic (drafts, classes, maps) and
 * costs many times as much: about 25 ms for the 10,000 rows of a full conversation list, where this
 * takes about 1 ms. Immer leaves a value that is already frozen as it is, so the state ends the same.
 */
export function freezeJson<T>(value: T): T {
  if (typeof value !== "object" || value === null || Object.isFrozen(value)) return value;
  Object.freeze(value);
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) freezeJson(value[i]);
  } else {
    const record = value as Record<string, unknown>;
    for (const key in record) freezeJson(record[key]);
  }
  return value;
}
