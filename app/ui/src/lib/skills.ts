// Rules the skill screens share: where a skill lives, how it is labelled, grouped and named.

import type { Skill } from "./types";

export const SOURCE_ORDER = ["user", "builtin", "claude", "agents"] as const;

/** Its files are on this device (a synced skill may still be downloading). */
export const isOnDevice = (s: Pick<Skill, "local_path">) => !!s.local_path;
/** Only the program's own skills are edited here. */
export const isEditable = (s: Pick<Skill, "source">) => s.source === "user";
export const isSynced = (s: Pick<Skill, "source">) => s.source === "user" || s.source === "builtin";

/** Groups by source: the known sources in their order, then others in order of first appearance. */
export function groupBySource(skills: Skill[]): { source: string; skills: Skill[] }[] {
  const groups = new Map<string, Skill[]>();
  for (const source of SOURCE_ORDER) groups.set(source, []);
  for (const s of skills) {
    if (!groups.has(s.source)) groups.set(s.source, []);
    groups.get(s.source)!.push(s);
  }
  return [...groups].filter(([, list]) => list.length > 0).map(([source, list]) => ({ source, skills: list }));
}

/** A skill folder name: starts with a letter, digit, "_" or "-", then letters, digits, ".", "_" or "-". */
export const isValidFolderName = (name: string) => /^[A-Za-z0-9_-][A-Za-z0-9._-]*$/.test(name.trim());

/** Whole bytes under 1 KiB, then KB and MB with one decimal. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** Whether a SKILL.md preview is long enough to fold to its first lines. */
export const PREVIEW_LINES = 6;
export const isLongPreview = (text: string) => text.length > 280 || text.split("\n").length > PREVIEW_LINES;
