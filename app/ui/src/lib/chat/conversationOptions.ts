// The conversation options of the composer's toolbar: what each row shows, the parameter ranges,
// the context sizes, and the lists the option dialogs offer.

import type { ParameterPreset, Prompt } from "@/lib/types";
import type { ConversationSettings, ParameterOverrides } from "@/stores/conversationSettingsStore";

export type ParameterName = keyof ParameterOverrides;

export interface ParameterRange {
  name: ParameterName;
  min: number;
  max: number;
  step: number;
  fallback: number;
  integer?: boolean;
}

export const PARAMETER_RANGES: readonly ParameterRange[] = [
  { name: "temperature", min: 0, max: 2, step: 0.1, fallback: 0.7 },
  { name: "top_p", min: 0, max: 1, step: 0.01, fallback: 0.8 },
  { name: "max_tokens", min: 1, max: 128_000, step: 1, fallback: 4096, integer: true },
  { name: "frequency_penalty", min: -2, max: 2, step: 0.1, fallback: 0 },
  { name: "presence_penalty", min: -2, max: 2, step: 0.1, fallback: 0 },
];

/** A typed parameter value: clamped into its range, the default when it does not parse. */
export function parameterValue(range: ParameterRange, text: string): number {
  const n = Number.parseFloat(text);
  if (!Number.isFinite(n)) return range.fallback;
  const clamped = Math.min(range.max, Math.max(range.min, n));
  return range.integer ? Math.round(clamped) : clamped;
}

/** The values the custom tab starts from: the stored overrides, else the shown defaults. */
export function initialParameters(overrides: ParameterOverrides): Record<ParameterName, number> {
  const out = {} as Record<ParameterName, number>;
  for (const r of PARAMETER_RANGES) out[r.name] = overrides[r.name] ?? r.fallback;
  return out;
}

export const CONTEXT_SIZES: readonly number[] = [5, 10, 20, 50, 100];

/** A custom context size: a positive whole number, else null (Apply stays disabled). */
export function parseContextCount(text: string): number | null {
  const v = text.trim();
  if (!/^\d+$/.test(v)) return null;
  const n = Number(v);
  return n >= 1 && Number.isSafeInteger(n) ? n : null;
}

type Translate = (key: string, options?: Record<string, unknown>) => string;

export function contextLabel(count: number | null, t: Translate): string {
  if (count === null) return t("chat:unlimited");
  if (CONTEXT_SIZES.includes(count)) return t(`settings:context${count}Messages`);
  return t("chat:countMsgs", { count });
}

export function parametersLabel(s: ConversationSettings | undefined, presets: ParameterPreset[], t: Translate): string {
  if (!s) return t("chat:default");
  if (s.useCustomParameters) return t("chat:custom");
  if (s.selectedPresetId) return presets.find((p) => p.id === s.selectedPresetId)?.name ?? t("chat:preset");
  return t("chat:default");
}

export function systemPromptLabel(s: ConversationSettings | undefined, prompts: Prompt[], t: Translate): string {
  if (!s || s.systemPromptMode === "none") return t("chat:default");
  if (s.systemPromptMode === "custom") return t("chat:custom");
  return prompts.find((p) => p.id === s.selectedSystemPromptId)?.name ?? t("common:selected");
}

/** "None", the one enabled entry's name, or how many are enabled. */
export function enabledLabel(ids: string[], names: Map<string, string>, t: Translate): string {
  const known = ids.filter((id) => names.has(id));
  if (known.length === 0) return t("common:none");
  if (known.length === 1) return names.get(known[0]) as string;
  return String(known.length);
}

/** The badge text of a custom system prompt: "Custom: " and its first 20 characters. */
export function customPromptBadge(text: string, t: Translate): string {
  const head = text.length > 20 ? `${text.slice(0, 20)}...` : text;
  return `${t("chat:custom")}: ${head}`;
}

const SYSTEM_PRESET_ORDER = ["creative", "balanced", "precise"];

/** System presets Creative, Balanced, Precise first (others after them), then the user's own. */
export function orderPresets(presets: ParameterPreset[]): ParameterPreset[] {
  const rank = (p: ParameterPreset) => {
    const i = SYSTEM_PRESET_ORDER.indexOf(p.name.toLowerCase());
    return p.is_system ? (i >= 0 ? i : SYSTEM_PRESET_ORDER.length) : SYSTEM_PRESET_ORDER.length + 1;
  };
  return presets
    .map((p, i) => ({ p, i }))
    .sort((a, b) => rank(a.p) - rank(b.p) || a.i - b.i)
    .map(({ p }) => p);
}

/** Library prompts of one kind, filtered and grouped by category ("Uncategorized" last). */
export function groupPrompts(
  prompts: Prompt[],
  system: boolean,
  query: string,
  uncategorized: string,
): [string, Prompt[]][] {
  const q = query.trim().toLowerCase();
  const groups = new Map<string, Prompt[]>();
  for (const p of prompts) {
    if (p.is_system !== system) continue;
    if (
      q &&
      !p.name.toLowerCase().includes(q) &&
      !p.content.toLowerCase().includes(q) &&
      !(p.description ?? "").toLowerCase().includes(q)
    )
      continue;
    const category = p.category?.trim() || uncategorized;
    groups.set(category, [...(groups.get(category) ?? []), p]);
  }
  return [...groups].sort(([a], [b]) => (a === uncategorized ? 1 : b === uncategorized ? -1 : a.localeCompare(b)));
}

/** Whether a conversation's list differs from the globally enabled set (offers the reset). */
export function differsFromGlobal(ids: string[], globalIds: string[]): boolean {
  const a = new Set(ids);
  const b = new Set(globalIds);
  return a.size !== b.size || [...a].some((id) => !b.has(id));
}

/** Enable or disable all the given entries that the settings allow, keeping the rest as it was. */
export function setAll(current: string[], entries: { id: string; allowed: boolean }[], on: boolean): string[] {
  const affected = new Set(entries.filter((e) => e.allowed).map((e) => e.id));
  const kept = current.filter((id) => !affected.has(id));
  return on ? [...kept, ...affected] : kept;
}

/** The fields of an MCP prompt form with required ones left empty, for the message naming the first. */
export function missingRequired(
  args: { name: string; title?: string | null; required?: boolean | null }[],
  values: Record<string, string>,
): string | null {
  const missing = args.find((a) => a.required && !(values[a.name] ?? "").trim());
  return missing ? missing.title || missing.name : null;
}

/** Arguments to send for an MCP prompt: empty values are left out. */
export function promptArguments(values: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(values).filter(([, v]) => v.trim() !== ""));
}

/** Inserts a chosen prompt at the remembered caret, or replaces the box when none was remembered. */
export function insertAtCaret(text: string, caret: number | null, inserted: string): { text: string; caret: number } {
  if (caret === null) return { text: inserted, caret: inserted.length };
  const at = Math.min(Math.max(0, caret), text.length);
  return { text: text.slice(0, at) + inserted + text.slice(at), caret: at + inserted.length };
}
