// The list filter shared by the contacts and library lists.

export interface FilterGroup<T> {
  name: string;
  items: T[];
}

/** Trimmed, lower-cased query; empty means no filter. */
export function normalizeQuery(query: string): string {
  return query.trim().toLowerCase();
}

/**
 * Keeps a group whole when its name contains the query; otherwise keeps the items of which any
 * searchable field contains it, and drops groups left empty.
 */
export function filterGroups<T>(
  groups: FilterGroup<T>[],
  query: string,
  fields: (item: T) => (string | null | undefined)[],
): FilterGroup<T>[] {
  const q = normalizeQuery(query);
  if (!q) return groups;
  const result: FilterGroup<T>[] = [];
  for (const group of groups) {
    if (group.name.toLowerCase().includes(q)) {
      result.push(group);
      continue;
    }
    const items = group.items.filter((item) => fields(item).some((f) => f?.toLowerCase().includes(q)));
    if (items.length > 0) result.push({ ...group, items });
  }
  return result;
}

/** The same rule over a flat list. */
export function filterItems<T>(items: T[], query: string, fields: (item: T) => (string | null | undefined)[]): T[] {
  const q = normalizeQuery(query);
  if (!q) return items;
  return items.filter((item) => fields(item).some((f) => f?.toLowerCase().includes(q)));
}
