// The model parameter presets' form: the five parameters with their ranges, and the requests a
// create and an update send.

import type { CreateModelParameterPresetRequest, UpdateModelParameterPresetRequest } from "./contract.gen";
import type { ParameterPreset } from "./types";

export type PresetParameter = "temperature" | "top_p" | "max_tokens" | "frequency_penalty" | "presence_penalty";

export interface ParameterSpec {
  key: PresetParameter;
  /** Label key in the chat texts. */
  label: "chat:temperature" | "chat:topP" | "chat:maxTokens" | "chat:frequencyPenalty" | "chat:presencePenalty";
  min: number;
  max: number;
  step: number;
  /** The value a parameter takes when it is switched on. */
  initial: number;
}

/** Shared with the conversation parameters. */
export const PRESET_PARAMETERS: readonly ParameterSpec[] = [
  { key: "temperature", label: "chat:temperature", min: 0, max: 2, step: 0.1, initial: 0.7 },
  { key: "top_p", label: "chat:topP", min: 0, max: 1, step: 0.01, initial: 0.8 },
  { key: "max_tokens", label: "chat:maxTokens", min: 1, max: 128_000, step: 1, initial: 4096 },
  { key: "frequency_penalty", label: "chat:frequencyPenalty", min: -2, max: 2, step: 0.1, initial: 0 },
  { key: "presence_penalty", label: "chat:presencePenalty", min: -2, max: 2, step: 0.1, initial: 0 },
];

export interface PresetForm {
  name: string;
  description: string;
  parameters: Partial<Record<PresetParameter, number>>;
  additionalParams: string;
}

export const newPresetForm = (): PresetForm => ({
  name: "",
  description: "",
  parameters: { temperature: 0.7, top_p: 0.8 },
  additionalParams: "",
});

export function formFromPreset(p: ParameterPreset): PresetForm {
  const parameters: PresetForm["parameters"] = {};
  for (const { key } of PRESET_PARAMETERS) {
    const v = p[key];
    if (typeof v === "number") parameters[key] = v;
  }
  const extra = p.additional_params;
  return {
    name: p.name,
    description: p.description ?? "",
    parameters,
    additionalParams: extra && typeof extra === "object" ? JSON.stringify(extra, null, 2) : "",
  };
}

/** A typed value as stored: clamped into range, the switched-on default for text that is no number. */
export function parseParameter(spec: ParameterSpec, text: string): number {
  const n = Number.parseFloat(text);
  if (!Number.isFinite(n)) return spec.initial;
  const clamped = Math.min(spec.max, Math.max(spec.min, n));
  return spec.key === "max_tokens" ? Math.round(clamped) : clamped;
}

/** The extra parameters as an object; undefined when empty, null when not a JSON object. */
export function parseAdditional(text: string): Record<string, unknown> | undefined | null {
  if (!text.trim()) return undefined;
  try {
    const v = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function createRequest(form: PresetForm, isDefault: boolean): CreateModelParameterPresetRequest {
  const req: CreateModelParameterPresetRequest = { name: form.name.trim(), is_default: isDefault };
  const description = form.description.trim();
  if (description) req.description = description;
  for (const { key } of PRESET_PARAMETERS) {
    const v = form.parameters[key];
    if (v !== undefined) req[key] = v;
  }
  const extra = parseAdditional(form.additionalParams);
  if (extra && Object.keys(extra).length > 0) req.additional_params = extra;
  return req;
}

export function updateRequest(form: PresetForm): UpdateModelParameterPresetRequest {
  const req: UpdateModelParameterPresetRequest = {
    name: form.name.trim(),
    description: form.description.trim() || null,
    additional_params: parseAdditional(form.additionalParams) ?? null,
  };
  for (const { key } of PRESET_PARAMETERS) req[key] = form.parameters[key] ?? null;
  return req;
}

/** The short line under a preset without a description: "T 0.7 · P 0.9 · 4096 tok". */
export function presetSummary(p: ParameterPreset): string {
  const parts: string[] = [];
  if (typeof p.temperature === "number") parts.push(`T ${p.temperature}`);
  if (typeof p.top_p === "number") parts.push(`P ${p.top_p}`);
  if (typeof p.max_tokens === "number") parts.push(`${p.max_tokens} tok`);
  return parts.join(" · ");
}
