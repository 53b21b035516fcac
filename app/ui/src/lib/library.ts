// The library's rules that need no screen: prompt groups, renames of groups and categories, the
// assistant request, and how the assistant editor fills itself.
import type {
  Assistant,
  CreateAssistantRequest,
  CreatePromptRequest,
  Model,
  ParameterPreset,
  Prompt,
  Provider,
} from "./types";

export const UNCATEGORIZED = "Uncategorized";
export const UNGROUPED = "Ungrouped";

export interface PromptItem {
  id: string;
  name: string;
  content: string;
  isStarred: boolean;
  isSystem: boolean;
}

export interface PromptGroup {
  name: string;
  items: PromptItem[];
}

/** One group per category, in the order categories first appear, each in list order. */
export function groupPrompts(prompts: Prompt[]): PromptGroup[] {
  const groups = new Map<string, PromptItem[]>();
  for (const p of prompts) {
    const name = p.category || UNCATEGORIZED;
    if (!groups.has(name)) groups.set(name, []);
    groups
      .get(name)!
      .push({ id: p.id, name: p.name, content: p.content, isStarred: p.is_starred, isSystem: p.is_system });
  }
  return [...groups].map(([name, items]) => ({ name, items }));
}

export function promptRequest(p: Prompt, changes: Partial<CreatePromptRequest> = {}): CreatePromptRequest {
  return {
    name: p.name,
    content: p.content,
    description: p.description ?? null,
    category: p.category ?? null,
    is_system: p.is_system,
    ...changes,
  };
}

/** The category a rename leaves: none for an empty name or the literal "Uncategorized". */
export function renamedCategory(newName: string): string | null {
  const name = newName.trim();
  return name === "" || name === UNCATEGORIZED ? null : name;
}

/** The prompts of a group whose category a rename changes, with their new category. */
export function categoryRenames(prompts: Prompt[], group: string, newName: string): [Prompt, string | null][] {
  const target = renamedCategory(newName);
  return prompts
    .filter((p) => (p.category || UNCATEGORIZED) === group)
    .filter((p) => (p.category || null) !== target)
    .map((p) => [p, target]);
}

/** The assistant request for an assistant plus changes; tool and skill lists only when asked for. */
export function assistantRequest(
  a: Assistant,
  changes: Partial<CreateAssistantRequest> = {},
  withLinks = false,
): CreateAssistantRequest {
  const req: CreateAssistantRequest = {
    name: a.name,
    role: a.role ?? null,
    description: a.description ?? null,
    system_prompt: a.system_prompt,
    user_prompt: a.user_prompt ?? null,
    model_id: a.model_id,
    model_parameter_preset_id: a.model_parameter_preset_id ?? null,
    avatar_type: a.avatar_type,
    avatar_bg: a.avatar_bg ?? null,
    avatar_text: a.avatar_text ?? null,
    avatar_image_path: a.avatar_image_path ?? null,
    avatar_image_url: a.avatar_image_url ?? null,
    group_name: a.group_name ?? null,
    is_starred: a.is_starred,
  };
  if (withLinks) {
    req.tool_ids = [...a.tool_ids];
    req.skill_ids = [...a.skill_ids];
  }
  return { ...req, ...changes };
}

/** The group a rename leaves: none for an empty name or the literal "Ungrouped". */
export function renamedGroup(newName: string): string | null {
  const name = newName.trim();
  return name === "" || name === UNGROUPED ? null : name;
}

export function groupRenames(assistants: Assistant[], group: string, newName: string): [Assistant, string | null][] {
  const target = renamedGroup(newName);
  return assistants
    .filter((a) => (a.group_name || UNGROUPED) === group)
    .filter((a) => (a.group_name || null) !== target)
    .map((a) => [a, target]);
}

export type EditorPromptMode = "none" | "existing" | "custom";

/** How the editor shows a stored prompt text: the library prompt with exactly that content, or custom. */
export function promptModeFor(
  text: string | null | undefined,
  prompts: Prompt[],
  isSystem: boolean,
): { mode: EditorPromptMode; promptId: string | null } {
  if (!isSystem && !text) return { mode: "none", promptId: null };
  const match = prompts.find((p) => p.is_system === isSystem && p.content === (text ?? ""));
  return match ? { mode: "existing", promptId: match.id } : { mode: "custom", promptId: null };
}

/** A new assistant's model: the first of these still listed. */
export function initialModelId(models: Model[], candidates: (string | null | undefined)[]): string | null {
  for (const id of candidates) if (id && models.some((m) => m.id === id)) return id;
  return models[0]?.id ?? null;
}

export interface ModelGroup {
  provider: string;
  models: Model[];
}

/**
 * Models by provider, providers in the order they first appear, models by name; a query keeps the
 * models whose name or id contains it and drops empty groups.
 */
export function groupModels(models: Model[], providers: Provider[], query: string, unknown: string): ModelGroup[] {
  const q = query.trim().toLowerCase();
  const groups = new Map<string, Model[]>();
  for (const m of models) {
    if (q && !m.name.toLowerCase().includes(q) && !m.model_id.toLowerCase().includes(q)) continue;
    const name = providers.find((p) => p.id === m.provider_id)?.name ?? unknown;
    if (!groups.has(name)) groups.set(name, []);
    groups.get(name)!.push(m);
  }
  return [...groups].map(([provider, list]) => ({
    provider,
    models: [...list].sort((a, b) => a.name.localeCompare(b.name)),
  }));
}

/** The preset a new assistant starts with: the default one, or none. */
export function initialPresetId(presets: ParameterPreset[]): string | null {
  return presets.find((p) => p.is_default)?.id ?? null;
}

export interface AssistantForm {
  name: string;
  role: string;
  description: string;
  groupName: string;
  systemPrompt: string;
  userPrompt: string;
  modelId: string | null;
  presetId: string | null;
  toolIds: string[];
  skillIds: string[];
  avatarBg: string;
  avatarText: string;
  isStarred: boolean;
}

const trimmedOrNull = (s: string) => (s.trim() === "" ? null : s.trim());

/** The request the editor sends; editing keeps the assistant's avatar kind and image. */
export function formRequest(form: AssistantForm, editing: Assistant | null): CreateAssistantRequest {
  return {
    name: form.name.trim(),
    role: trimmedOrNull(form.role),
    description: trimmedOrNull(form.description),
    system_prompt: form.systemPrompt,
    user_prompt: trimmedOrNull(form.userPrompt),
    model_id: form.modelId ?? "",
    model_parameter_preset_id: form.presetId,
    tool_ids: form.toolIds,
    skill_ids: form.skillIds,
    avatar_type: editing ? editing.avatar_type : "text",
    avatar_bg: form.avatarBg,
    avatar_text: form.avatarText.trim() === "" ? "🧑‍💼" : form.avatarText,
    avatar_image_path: editing?.avatar_image_path ?? null,
    avatar_image_url: editing?.avatar_image_url ?? null,
    group_name: trimmedOrNull(form.groupName),
    is_starred: form.isStarred,
  };
}

export const FEMALE_EMOJI = ["👩‍💼", "🤵‍♀️", "👩‍💻", "👩‍🎤"] as const;
export const MALE_EMOJI = ["👨‍💼", "🤵‍♂️", "👨‍💻", "👨‍🎤"] as const;
export const AVATAR_COLOURS = ["#00E5FF", "#FF4081", "#E040FB"] as const;
export const DEFAULT_AVATAR_BG = "#3b82f6";

/** A new assistant's name, emoji and colour, drawn from the female or the male lists with even odds. */
export function randomIdentity(
  female: readonly string[],
  male: readonly string[],
  random: () => number = Math.random,
): { name: string; emoji: string; colour: string } {
  const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)];
  const isFemale = random() < 0.5;
  return {
    name: pick(isFemale ? female : male),
    emoji: pick(isFemale ? FEMALE_EMOJI : MALE_EMOJI),
    colour: pick(AVATAR_COLOURS),
  };
}

export const SKILL_SOURCE_ORDER = ["builtin", "user", "claude", "agents"] as const;

/** Skills by source: the known sources in their order, then any other in order of appearance. */
export function groupSkillsBySource<T extends { source: string }>(skills: T[]): { source: string; skills: T[] }[] {
  const groups = new Map<string, T[]>();
  for (const source of SKILL_SOURCE_ORDER) groups.set(source, []);
  for (const s of skills) {
    if (!groups.has(s.source)) groups.set(s.source, []);
    groups.get(s.source)!.push(s);
  }
  return [...groups].filter(([, list]) => list.length > 0).map(([source, list]) => ({ source, skills: list }));
}

export function sameSet(a: string[], b: string[]): boolean {
  const sa = new Set(a);
  return sa.size === new Set(b).size && b.every((x) => sa.has(x));
}
