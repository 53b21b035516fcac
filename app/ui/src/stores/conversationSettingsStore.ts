import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import type { UpdateConversationSettingsRequest } from "@/lib/contract.gen";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { Assistant } from "@/lib/types";
import { useMcpStore } from "./mcpStore";
import { registerReset, registerStore } from "./resetRegistry";
import { useSettingsStore } from "./settingsStore";
import { useSkillStore } from "./skillStore";

export type PromptMode = "none" | "existing" | "custom";
export type PermissionMode = "ask" | "auto" | "yolo";

export interface ParameterOverrides {
  temperature?: number | null;
  top_p?: number | null;
  max_tokens?: number | null;
  frequency_penalty?: number | null;
  presence_penalty?: number | null;
}

export interface ConversationSettings {
  conversationId: string;
  useProviderDefaults: boolean;
  useCustomParameters: boolean;
  parameterOverrides: ParameterOverrides;
  contextMessageCount: number | null;
  selectedPresetId: string | null;
  systemPromptMode: PromptMode;
  selectedSystemPromptId: string | null;
  customSystemPrompt: string | null;
  userPromptMode: PromptMode;
  selectedUserPromptId: string | null;
  customUserPrompt: string | null;
  enabledMcpServerIds: string[];
  enabledSkillIds: string[];
  workingDirectory: string | null;
  permissionMode: PermissionMode;
}

/** The settings record as the core stores it. */
export interface ConversationSettingsRecord {
  conversation_id: string;
  use_provider_defaults?: boolean;
  use_custom_parameters?: boolean;
  parameter_overrides?: ParameterOverrides | null;
  context_message_count?: number | null;
  selected_preset_id?: string | null;
  system_prompt_mode?: PromptMode | null;
  selected_system_prompt_id?: string | null;
  custom_system_prompt?: string | null;
  user_prompt_mode?: PromptMode | null;
  selected_user_prompt_id?: string | null;
  custom_user_prompt?: string | null;
  enabled_mcp_server_ids?: string[] | null;
  enabled_skill_ids?: string[] | null;
  working_directory?: string | null;
  permission_mode?: PermissionMode | null;
}

type Fields = Omit<ConversationSettings, "conversationId">;

// Front-end field → record field; one table serves both directions.
const RECORD_FIELDS: { [K in keyof Fields]: keyof UpdateConversationSettingsRequest } = {
  useProviderDefaults: "use_provider_defaults",
  useCustomParameters: "use_custom_parameters",
  parameterOverrides: "parameter_overrides",
  contextMessageCount: "context_message_count",
  selectedPresetId: "selected_preset_id",
  systemPromptMode: "system_prompt_mode",
  selectedSystemPromptId: "selected_system_prompt_id",
  customSystemPrompt: "custom_system_prompt",
  userPromptMode: "user_prompt_mode",
  selectedUserPromptId: "selected_user_prompt_id",
  customUserPrompt: "custom_user_prompt",
  enabledMcpServerIds: "enabled_mcp_server_ids",
  enabledSkillIds: "enabled_skill_ids",
  workingDirectory: "working_directory",
  permissionMode: "permission_mode",
};

const PERMISSION_MODES: readonly string[] = ["ask", "auto", "yolo"];

/** The settings a conversation has before anything is stored, from the global settings of now. */
export function defaultSettings(conversationId: string): ConversationSettings {
  return {
    conversationId,
    useProviderDefaults: true,
    useCustomParameters: false,
    parameterOverrides: {},
    contextMessageCount: null,
    selectedPresetId: null,
    systemPromptMode: "none",
    selectedSystemPromptId: null,
    customSystemPrompt: null,
    userPromptMode: "none",
    selectedUserPromptId: null,
    customUserPrompt: null,
    enabledMcpServerIds: useMcpStore
      .getState()
      .servers.filter((s) => s.is_enabled)
      .map((s) => s.id),
    enabledSkillIds: useSkillStore
      .getState()
      .skills.filter((s) => s.is_enabled)
      .map((s) => s.id),
    workingDirectory: null,
    permissionMode: defaultMode(),
  };
}

export function fromRecord(r: ConversationSettingsRecord): ConversationSettings {
  return {
    conversationId: r.conversation_id,
    useProviderDefaults: r.use_provider_defaults ?? true,
    useCustomParameters: r.use_custom_parameters ?? false,
    parameterOverrides: r.parameter_overrides ?? {},
    contextMessageCount: r.context_message_count ?? null,
    selectedPresetId: r.selected_preset_id ?? null,
    systemPromptMode: r.system_prompt_mode ?? "none",
    selectedSystemPromptId: r.selected_system_prompt_id ?? null,
    customSystemPrompt: r.custom_system_prompt ?? null,
    userPromptMode: r.user_prompt_mode ?? "none",
    selectedUserPromptId: r.selected_user_prompt_id ?? null,
    customUserPrompt: r.custom_user_prompt ?? null,
    enabledMcpServerIds: r.enabled_mcp_server_ids ?? [],
    enabledSkillIds: r.enabled_skill_ids ?? [],
    workingDirectory: r.working_directory ?? null,
    permissionMode: r.permission_mode ?? "ask",
  };
}

function toRequest(fields: Partial<Fields>): UpdateConversationSettingsRequest {
  const req: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(fields)) {
    if (value !== undefined) req[RECORD_FIELDS[key as keyof Fields]] = value;
  }
  return req as UpdateConversationSettingsRequest;
}

export interface ConversationSettingsState {
  settings: Record<string, ConversationSettings>;
  loading: Record<string, boolean>;
  error: string | null;
  drafts: Record<string, boolean>;

  loadSettings(id: string): Promise<ConversationSettings>;
  getSettings(id: string): ConversationSettings | undefined;
  setUseProviderDefaults(id: string, on: boolean): Promise<void>;
  setUseCustomParameters(id: string, on: boolean): Promise<void>;
  setSelectedPresetId(id: string, presetId: string | null): Promise<void>;
  setParameterOverrides(id: string, overrides: ParameterOverrides): Promise<void>;
  setContextMessageCount(id: string, count: number | null): Promise<void>;
  setSystemPrompt(id: string, mode: PromptMode, promptId: string | null, customText: string | null): Promise<void>;
  setEnabledMcpServerIds(id: string, ids: string[]): Promise<void>;
  setEnabledSkillIds(id: string, ids: string[]): Promise<void>;
  setWorkingDirectory(id: string, path: string | null): Promise<void>;
  setPermissionMode(id: string, mode: PermissionMode): Promise<void>;
  initSettingsFromAssistant(id: string, assistant: Assistant): Promise<void>;
  clearInheritedPreset(id: string, previousAssistant: Assistant | null): Promise<void>;
  resetToolsAndSkillsToGlobal(id: string): Promise<void>;
  startDraft(id: string): Promise<void>;
  persistDraft(id: string): Promise<void>;
  removeSettings(id: string): void;
}

const TAG = "[conversationSettingsStore]";

let persisting = new Map<string, Promise<void>>();
/** The servers a draft was offered when it started, to tell whether the user chose others since. */
let draftServers = new Map<string, string[]>();
/** Drafts whose mode the user picked in the composer; the others follow the default mode setting. */
let draftModeChosen = new Set<string>();
registerReset(() => {
  persisting = new Map();
  draftServers = new Map();
  draftModeChosen = new Set();
});

/** The default mode setting as a mode; anything unknown counts as "ask". */
function defaultMode(): PermissionMode {
  const stored = useSettingsStore.getState().settings.default_permission_mode;
  return stored && PERMISSION_MODES.includes(stored) ? (stored as PermissionMode) : "ask";
}

const sameIds = (a: string[], b: string[]) => a.length === b.length && a.every((id) => b.includes(id));

export const useConversationSettingsStore = create<ConversationSettingsState>()(
  immer((set, get) => {
    const cache = (settings: ConversationSettings) =>
      set((s) => {
        s.settings[settings.conversationId] = settings;
      });

    /**
     * Writes the given fields: kept locally for a draft, sent for a stored conversation. A failed
     * write leaves the cache as it was, so what is shown is what is stored.
     */
    const write = async (id: string, fields: Partial<Fields>, what: string) => {
      if (get().drafts[id]) {
        const base = get().settings[id] ?? defaultSettings(id);
        const merged = { ...base };
        for (const [k, v] of Object.entries(fields)) {
          if (v !== undefined) (merged as Record<string, unknown>)[k] = v;
        }
        cache(merged);
        return;
      }
      try {
        const record = await invoke("update_conversation_settings", {
          conversationId: id,
          req: toRequest(fields),
        });
        cache(fromRecord(record));
      } catch (e) {
        logger.error(`${TAG} Failed to update ${what}:`, errorMessage(e));
      }
    };

    return {
      settings: {},
      loading: {},
      error: null,
      drafts: {},

      async loadSettings(id) {
        const cached = get().settings[id];
        if (get().drafts[id] && cached) return cached;
        if (get().loading[id]) return cached ?? defaultSettings(id);
        set((s) => {
          s.loading[id] = true;
        });
        let result: ConversationSettings;
        try {
          const record = await invoke("get_conversation_settings", {
            conversationId: id,
          });
          result = fromRecord({ ...record, conversation_id: record?.conversation_id ?? id });
        } catch (e) {
          logger.error(`${TAG} Failed to load settings:`, errorMessage(e));
          result = defaultSettings(id);
          set((s) => {
            s.error = errorMessage(e);
          });
        }
        set((s) => {
          s.settings[id] = result;
          delete s.loading[id];
        });
        return result;
      },

      getSettings: (id) => get().settings[id],

      setUseProviderDefaults: (id, on) =>
        write(
          id,
          on
            ? { useProviderDefaults: true, useCustomParameters: false, selectedPresetId: null }
            : { useProviderDefaults: false },
          "useProviderDefaults",
        ),

      setUseCustomParameters: (id, on) =>
        write(
          id,
          on
            ? { useCustomParameters: true, selectedPresetId: null, useProviderDefaults: false }
            : { useCustomParameters: false },
          "useCustomParameters",
        ),

      setSelectedPresetId: (id, presetId) =>
        write(
          id,
          presetId === null
            ? { selectedPresetId: null }
            : { selectedPresetId: presetId, useCustomParameters: false, useProviderDefaults: false },
          "selectedPresetId",
        ),

      setParameterOverrides(id, overrides) {
        const current = get().settings[id]?.parameterOverrides ?? {};
        return write(id, { parameterOverrides: { ...current, ...overrides } }, "parameterOverrides");
      },

      setContextMessageCount: (id, count) =>
        // null means unlimited and must be sent as such; the generic merge skips only undefined.
        write(id, { contextMessageCount: count }, "contextMessageCount"),

      setSystemPrompt(id, mode, promptId, customText) {
        const fields: Partial<Fields> =
          mode === "none"
            ? { systemPromptMode: "none", selectedSystemPromptId: null, customSystemPrompt: null }
            : mode === "existing"
              ? { systemPromptMode: "existing", selectedSystemPromptId: promptId, customSystemPrompt: null }
              : { systemPromptMode: "custom", selectedSystemPromptId: null, customSystemPrompt: customText };
        return write(id, fields, "system prompt");
      },

      setEnabledMcpServerIds: (id, ids) => write(id, { enabledMcpServerIds: ids }, "enabledMcpServerIds"),
      setEnabledSkillIds: (id, ids) => write(id, { enabledSkillIds: ids }, "enabledSkillIds"),
      setWorkingDirectory: (id, path) => write(id, { workingDirectory: path }, "workingDirectory"),
      setPermissionMode(id, mode) {
        if (get().drafts[id]) draftModeChosen.add(id);
        return write(id, { permissionMode: mode }, "permissionMode");
      },

      async initSettingsFromAssistant(id, assistant) {
        try {
          const fields: Partial<Fields> = {
            enabledMcpServerIds: [...(assistant.tool_ids ?? [])],
            enabledSkillIds: [...(assistant.skill_ids ?? [])],
          };
          if (assistant.model_parameter_preset_id) {
            fields.selectedPresetId = assistant.model_parameter_preset_id;
            fields.useProviderDefaults = false;
            fields.useCustomParameters = false;
          }
          if (get().drafts[id]) {
            await write(id, fields, "assistant settings");
            return;
          }
          const record = await invoke("update_conversation_settings", {
            conversationId: id,
            req: toRequest(fields),
          });
          cache(fromRecord(record));
        } catch (e) {
          logger.error(`${TAG} Failed to init settings from assistant:`, errorMessage(e));
        }
      },

      async clearInheritedPreset(id, previousAssistant) {
        const current = get().settings[id];
        const inherited = previousAssistant?.model_parameter_preset_id;
        if (!current || !inherited || current.useCustomParameters || current.selectedPresetId !== inherited) return;
        await write(
          id,
          { useProviderDefaults: true, useCustomParameters: false, selectedPresetId: null },
          "selectedPresetId",
        );
      },

      async resetToolsAndSkillsToGlobal(id) {
        try {
          if (get().drafts[id]) {
            const record = await invoke("get_conversation_settings", {
              conversationId: id,
            });
            const base = get().settings[id] ?? defaultSettings(id);
            cache({
              ...base,
              enabledMcpServerIds: record.enabled_mcp_server_ids ?? [],
              enabledSkillIds: record.enabled_skill_ids ?? [],
            });
            return;
          }
          const record = await invoke("reset_conversation_tools_to_global", {
            conversationId: id,
          });
          cache(fromRecord(record));
        } catch (e) {
          logger.error(`${TAG} Failed to reset tools/skills to global:`, errorMessage(e));
        }
      },

      async startDraft(id) {
        set((s) => {
          s.drafts[id] = true;
        });
        draftModeChosen.delete(id);
        const settings = await get().loadSettings(id);
        draftServers.set(id, [...settings.enabledMcpServerIds]);
        // The answer was read before a default chosen meanwhile reached the settings store.
        followDefaultMode();
      },

      persistDraft(id) {
        if (!get().drafts[id]) return Promise.resolve();
        // Two sends into one draft both ask; the second waits for the first's single update.
        const running = persisting.get(id);
        if (running) return running;
        const run = (async () => {
          let settings = get().settings[id] ?? (await get().loadSettings(id));
          // A draft whose servers the user left alone takes the enabled servers as they are when
          // its first turn starts: one added while the draft was on screen is offered too.
          const offered = draftServers.get(id);
          if (offered && sameIds(settings.enabledMcpServerIds, offered)) {
            const current = await invoke("get_conversation_settings", {
              conversationId: id,
            });
            settings = { ...settings, enabledMcpServerIds: current?.enabled_mcp_server_ids ?? [] };
          }
          const { conversationId: _omit, ...fields } = settings;
          void _omit;
          const record = await invoke("update_conversation_settings", {
            conversationId: id,
            req: toRequest(fields),
          });
          set((s) => {
            s.settings[id] = fromRecord(record);
            delete s.drafts[id];
          });
          draftServers.delete(id);
          draftModeChosen.delete(id);
        })();
        persisting.set(id, run);
        const forget = () => {
          if (persisting.get(id) === run) persisting.delete(id);
        };
        run.then(forget, forget);
        return run;
      },

      removeSettings(id) {
        draftServers.delete(id);
        draftModeChosen.delete(id);
        set((s) => {
          delete s.settings[id];
          delete s.loading[id];
          delete s.drafts[id];
        });
      },
    };
  }),
);
registerStore(useConversationSettingsStore);

/**
 * A draft takes the default mode of now: a default chosen in the settings while a draft is open
 * (the draft a fresh window starts with, which "New Conversation" keeps) is the mode its first turn
 * runs in, unless the user picked another in the composer.
 */
function followDefaultMode() {
  const stored = useSettingsStore.getState().settings.default_permission_mode;
  // Settings not loaded yet: the core's answer for the draft stands.
  if (!stored || !PERMISSION_MODES.includes(stored)) return;
  const mode = stored as PermissionMode;
  const { settings, drafts } = useConversationSettingsStore.getState();
  const stale = Object.keys(drafts).filter(
    (id) => drafts[id] && !draftModeChosen.has(id) && settings[id] && settings[id].permissionMode !== mode,
  );
  if (stale.length === 0) return;
  useConversationSettingsStore.setState((s) => {
    for (const id of stale) s.settings[id].permissionMode = mode;
  });
}

useSettingsStore.subscribe((state, prev) => {
  if (state.settings.default_permission_mode !== prev.settings.default_permission_mode) followDefaultMode();
});
