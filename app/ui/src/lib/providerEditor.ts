// The provider editor's logic apart from its screen: which command lists a provider's models, how
// the remote list is grouped, how ticking a remote model changes the working list, and what a save
// sends. The screen (components/settings/ProviderEditor.tsx) holds the state and calls these.

import { invoke, type CommandName } from "./bridge";
import type { CreateProviderRequest } from "./contract.gen";
import type { Model, Provider } from "./types";
import { catalogEntry, isLocalType, type CatalogEntry } from "./providerCatalog";

export type ApiStyle = "chat_completions" | "responses";
export type Compatibility = "openai" | "anthropic";

export interface EditorForm {
  selected: CatalogEntry;
  apiKey: string;
  apiBaseUrl: string;
  providerName: string;
  apiStyle: ApiStyle;
  compatibilityType: Compatibility;
}

/** One row of the models table; `id` is the stored model's id, or a made-up one for a new row. */
export interface WorkingModel {
  id: string;
  displayName: string;
  modelId: string;
  isExisting: boolean;
}

export interface RemoteModel {
  id: string;
  name: string;
  description?: string | null;
  context_length?: number | null;
}

/** A new row's id: the time in milliseconds, moved on when a row made in the same one holds it. */
export function nextRowId(list: WorkingModel[], now: number = Date.now()): string {
  let n = now;
  while (list.some((e) => e.id === String(n))) n++;
  return String(n);
}

/** The provider type a save stores: custom entries by their compatibility, others by catalogue id. */
export function storedType(form: EditorForm): string {
  if (!form.selected.isCustom) return form.selected.id;
  return form.compatibilityType === "anthropic" ? "custom_anthropic" : "custom_openai";
}

/** The API style stored: only custom providers speaking the OpenAI dialect have one. */
export function storedApiStyle(form: EditorForm): ApiStyle | null {
  return form.selected.isCustom && form.compatibilityType === "openai" ? form.apiStyle : null;
}

export function storedName(form: EditorForm): string {
  return form.selected.isCustom && form.providerName.trim() ? form.providerName.trim() : form.selected.name;
}

type Translate = (key: string, options?: Record<string, unknown>) => string;

/** Whether an address names this computer: localhost, 127.0.0.0/8 or [::1]. */
export function isLoopbackUrl(url: string): boolean {
  let host: string;
  try {
    host = new URL(url.trim()).hostname.toLowerCase();
  } catch {
    return false;
  }
  if (host === "localhost" || host.endsWith(".localhost") || host === "[::1]") return true;
  return /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

/**
 * Whether the form may go without a key: servers on this computer usually take none (the local
 * types, and any provider whose address, entered or default, is a loopback address).
 */
export function keyOptional(form: EditorForm): boolean {
  return keyOptionalFor(storedType(form), form.apiBaseUrl);
}

/** `keyOptional` for a provider type and its entered address (empty: the catalogue's default). */
export function keyOptionalFor(type: string, baseUrl: string | null | undefined): boolean {
  if (type === "ollama" || isLocalType(type)) return true;
  return isLoopbackUrl(baseUrl?.trim() || (catalogEntry(type)?.baseUrl ?? ""));
}

/**
 * The listing command and its arguments for the form. A missing key or address throws the text the
 * user sees.
 */
export function listingRequest(form: EditorForm, t: Translate): { cmd: CommandName; args: Record<string, unknown> } {
  const key = form.apiKey.trim();
  const url = form.apiBaseUrl.trim();
  const provider = form.selected.name;
  const fail = (k: string): never => {
    throw new Error(t(`providers:fetchModels.${k}`, { provider }));
  };
  const defaultUrl = catalogEntry(form.selected.id)?.baseUrl ?? "";
  let type = form.selected.id;
  if (form.selected.isCustom) type = storedType(form);
  // A keyless server on this computer is sent the placeholder the core sends such servers.
  const sentKey = !key && keyOptional(form) ? "no-key" : key;

  switch (type) {
    case "openai":
      if (!sentKey) fail("openaiApiKeyRequired");
      return { cmd: "fetch_openai_models", args: url ? { apiKey: sentKey, baseUrl: url } : { apiKey: sentKey } };
    case "openrouter":
      if (!sentKey) fail("openrouterApiKeyRequired");
      return { cmd: "fetch_openrouter_models", args: url ? { apiKey: sentKey, baseUrl: url } : { apiKey: sentKey } };
    case "ollama":
      return { cmd: "fetch_ollama_models", args: { baseUrl: url || "http://localhost:11434" } };
    case "custom_openai":
      if (!sentKey) fail("apiKeyRequired");
      if (!url) fail("baseUrlRequiredCustom");
      return { cmd: "fetch_provider_models", args: { providerType: "openai", apiKey: sentKey, baseUrl: url } };
    case "custom_anthropic":
      if (!sentKey) fail("apiKeyRequired");
      if (!url) fail("baseUrlRequiredCustom");
      return { cmd: "fetch_anthropic_models", args: { apiKey: sentKey, baseUrl: url } };
    case "anthropic":
      if (!sentKey) fail("apiKeyRequiredForProvider");
      return { cmd: "fetch_anthropic_models", args: { apiKey: sentKey, baseUrl: url || defaultUrl } };
    case "lmstudio":
    case "gpustack":
    case "ovms":
      if (!(url || defaultUrl)) fail("baseUrlRequired");
      return {
        cmd: "fetch_provider_models",
        args: { providerType: type, apiKey: sentKey, baseUrl: url || defaultUrl },
      };
    default:
      if (!sentKey) fail("apiKeyRequiredForProvider");
      if (!(url || defaultUrl)) fail("baseUrlRequired");
      return {
        cmd: "fetch_provider_models",
        args: { providerType: type, apiKey: sentKey, baseUrl: url || defaultUrl },
      };
  }
}

export async function listRemoteModels(form: EditorForm, t: Translate): Promise<RemoteModel[]> {
  const { cmd, args } = listingRequest(form, t);
  const answer = await (invoke as (c: string, a: Record<string, unknown>) => Promise<unknown>)(cmd, args);
  return Array.isArray(answer) ? (answer as RemoteModel[]) : [];
}

/**
 * Groups a remote list for display, groups sorted by name. OpenRouter ids carry their vendor before
 * the first "/" ("meta/llama" → "Meta"); others form one group under the provider's name.
 */
export function groupRemoteModels(
  models: RemoteModel[],
  type: string,
  providerName: string,
  otherLabel: string,
): [string, RemoteModel[]][] {
  const groups = new Map<string, RemoteModel[]>();
  for (const m of models) {
    let name = providerName;
    if (type === "openrouter") {
      const slash = m.id.indexOf("/");
      name = slash > 0 ? m.id[0].toUpperCase() + m.id.slice(1, slash) : otherLabel;
    }
    const list = groups.get(name) ?? [];
    list.push(m);
    groups.set(name, list);
  }
  return [...groups.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
}

export function filterRemoteModels(models: RemoteModel[], query: string): RemoteModel[] {
  const q = query.trim().toLowerCase();
  if (!q) return models;
  return models.filter(
    (m) =>
      m.id.toLowerCase().includes(q) ||
      m.name?.toLowerCase().includes(q) ||
      (m.description ?? "").toLowerCase().includes(q),
  );
}

/**
 * Ticks or unticks a remote model. Unticking a stored row marks it for deletion; ticking it again
 * brings the stored row back as it was, so neither a delete nor a create is sent for it.
 */
export function toggleImport(
  list: WorkingModel[],
  deleted: string[],
  stored: Model[],
  remote: RemoteModel,
  newId: () => string,
): { list: WorkingModel[]; deleted: string[] } {
  const present = list.find((e) => e.modelId === remote.id);
  if (present) {
    return {
      list: list.filter((e) => e !== present),
      deleted: present.isExisting ? [...deleted, present.id] : deleted,
    };
  }
  const restored = stored.find((m) => deleted.includes(m.id) && m.model_id === remote.id);
  if (restored) {
    return {
      list: [...list, { id: restored.id, displayName: restored.name, modelId: restored.model_id, isExisting: true }],
      deleted: deleted.filter((id) => id !== restored.id),
    };
  }
  return {
    list: [...list, { id: newId(), displayName: remote.name || remote.id, modelId: remote.id, isExisting: false }],
    deleted,
  };
}

/** What a stored row was when the form loaded it. */
export type LoadedValues = Record<string, { displayName: string; modelId: string }>;

export function providerRequest(form: EditorForm, isEnabled: boolean): CreateProviderRequest {
  const req: CreateProviderRequest = {
    name: storedName(form),
    provider_type: storedType(form),
    is_enabled: isEnabled,
  };
  if (form.apiKey) req.api_key = form.apiKey;
  if (form.apiBaseUrl) req.base_url = form.apiBaseUrl;
  const style = storedApiStyle(form);
  if (style) req.api_style = style;
  return req;
}

/** Whether the provider's own fields differ from what is stored. */
export function providerFieldsChanged(form: EditorForm, existing: Provider): boolean {
  return (
    (existing.api_key ?? "") !== form.apiKey ||
    (existing.base_url ?? "") !== form.apiBaseUrl ||
    existing.name !== storedName(form) ||
    existing.provider_type !== storedType(form) ||
    (existing.api_style ?? null) !== storedApiStyle(form)
  );
}

export function changedEntries(list: WorkingModel[], loaded: LoadedValues): WorkingModel[] {
  return list.filter((e) => {
    if (!e.isExisting) return false;
    const was = loaded[e.id];
    return !!was && (was.displayName !== e.displayName || was.modelId !== e.modelId);
  });
}

export function hasChanges(
  form: EditorForm,
  existing: Provider | null,
  list: WorkingModel[],
  deleted: string[],
  loaded: LoadedValues,
): boolean {
  if (list.some((e) => !e.isExisting) || deleted.length > 0 || changedEntries(list, loaded).length > 0) return true;
  if (existing) return providerFieldsChanged(form, existing);
  return form.selected.isCustom || form.apiKey !== "";
}

export interface SaveOutcome {
  providerId: string;
  /** Stored rows kept plus new rows: 0 means the provider has no model to chat with. */
  keptCount: number;
}

/**
 * Stores the provider and its model rows. Each command runs in turn; a failure stops the rest and
 * is thrown, leaving what was already done in place.
 */
export async function saveProvider(
  form: EditorForm,
  existing: Provider | null,
  list: WorkingModel[],
  deleted: string[],
  loaded: LoadedValues,
  stored: Model[],
): Promise<SaveOutcome> {
  const added = list.filter((e) => !e.isExisting);
  const changed = changedEntries(list, loaded);
  const keptCount = list.filter((e) => e.isExisting && !deleted.includes(e.id)).length + added.length;

  let providerId: string;
  if (existing) {
    providerId = existing.id;
    if (providerFieldsChanged(form, existing)) {
      await invoke("update_provider", { id: existing.id, req: providerRequest(form, existing.is_enabled) });
    }
  } else {
    const created = await invoke("create_provider", { req: providerRequest(form, true) });
    providerId = created.id;
  }
  for (const id of deleted) await invoke("delete_model", { id });
  for (const e of changed) {
    const model = stored.find((m) => m.id === e.id);
    await invoke("update_model", {
      id: e.id,
      req: {
        name: e.displayName,
        provider_id: providerId,
        model_id: e.modelId,
        description: model?.description ?? null,
        is_starred: model?.is_starred ?? false,
      },
    });
  }
  for (const e of added) {
    await invoke("create_model", {
      req: { name: e.displayName, provider_id: providerId, model_id: e.modelId, is_starred: false },
    });
  }
  return { providerId, keptCount };
}

export interface ConnectionResult {
  success: boolean;
  latency_ms?: number | null;
  error?: string | null;
}

/** Checks the provider with the last model of the list; without one, fails without asking the core. */
export async function testConnection(form: EditorForm, list: WorkingModel[], t: Translate): Promise<ConnectionResult> {
  const model = list.at(-1);
  if (!model) return { success: false, error: t("providers:noModelForTesting") };
  const providerType = form.selected.isCustom ? storedType(form) : form.selected.id;
  try {
    const result = await invoke("check_provider_api", {
      providerType,
      modelId: model.modelId,
      apiKey: form.apiKey || null,
      baseUrl: form.apiBaseUrl || null,
      apiStyle: storedApiStyle(form),
    });
    if (result.success) return result;
    return { ...result, error: result.error || t("providers:connectionFailed") };
  } catch (e) {
    return { success: false, error: e instanceof Error ? e.message : String(e) };
  }
}
