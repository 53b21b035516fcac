// The address book's lists: models grouped by provider, assistants grouped by their group, each
// entry with what its row shows.

import type { Assistant, Model, Provider } from "./types";

export const UNGROUPED = "Ungrouped";
export const DEFAULT_AVATAR_BG = "#3b82f6";
const PERSONA_PROMPT_CHARS = 50;

export interface ContactGroup<T> {
  id: string;
  name: string;
  items: T[];
}

/** Providers with their live models, in the provider list's order; providers without any are left out. */
export function vendorGroups(providers: Provider[], models: Model[]): ContactGroup<Model>[] {
  return providers
    .map((p) => ({ id: p.id, name: p.name, items: models.filter((m) => m.provider_id === p.id && !m.is_deleted) }))
    .filter((g) => g.items.length > 0);
}

/** The group an assistant is listed under. */
export function groupOf(a: Assistant): string {
  const name = a.group_name?.trim();
  return name ? name : UNGROUPED;
}

/** Assistants by group: "Ungrouped" first, then the groups by name in locale order. */
export function assistantGroups(assistants: Assistant[]): ContactGroup<Assistant>[] {
  const byName = new Map<string, Assistant[]>();
  for (const a of assistants) byName.set(groupOf(a), [...(byName.get(groupOf(a)) ?? []), a]);
  return [...byName.keys()]
    .sort((x, y) => (x === UNGROUPED ? -1 : y === UNGROUPED ? 1 : x.localeCompare(y)))
    .map((name) => ({ id: `group:${name}`, name, items: byName.get(name)! }));
}

/** The line under an assistant's name: its role, else its description, else the start of its prompt. */
export function persona(a: Assistant): string {
  if (a.role?.trim()) return a.role;
  if (a.description?.trim()) return a.description;
  const prompt = a.system_prompt.trim();
  return prompt.length > PERSONA_PROMPT_CHARS ? `${prompt.slice(0, PERSONA_PROMPT_CHARS).trimEnd()}...` : prompt;
}

/** Open state of the groups when a list is first shown. */
export function initialOpenGroups(groupIds: string[], hasStarred: boolean): Set<string> {
  return new Set(hasStarred ? [] : groupIds.slice(0, 1));
}
