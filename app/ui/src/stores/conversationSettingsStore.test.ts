import { afterEach, describe, expect, it } from "vitest";
import type { Assistant } from "@/lib/types";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { useConversationSettingsStore, type ConversationSettingsRecord } from "./conversationSettingsStore";
import { useMcpStore } from "./mcpStore";
import { useSettingsStore } from "./settingsStore";
import { useSkillStore } from "./skillStore";

afterEach(() => removeFakeBridge());

const store = () => useConversationSettingsStore.getState();

/** A core that keeps one settings record per conversation and merges updates into it. */
function fakeCore() {
  const rows = new Map<string, ConversationSettingsRecord>();
  const row = (id: string) =>
    rows.get(id) ?? {
      conversation_id: id,
      use_provider_defaults: true,
      use_custom_parameters: false,
      parameter_overrides: {},
      enabled_mcp_server_ids: ["builtin-read"],
      enabled_skill_ids: [],
      permission_mode: "ask" as const,
    };
  const bridge = installFakeBridge({
    get_conversation_settings: (a) => row(String(a.conversationId)),
    set_setting: () => null,
    update_conversation_settings: (a) => {
      const id = String(a.conversationId);
      const next = { ...row(id), ...(a.req as object) };
      rows.set(id, next);
      return next;
    },
    reset_conversation_tools_to_global: (a) => {
      const id = String(a.conversationId);
      const next = { ...row(id), enabled_mcp_server_ids: ["builtin-read"], enabled_skill_ids: [] };
      rows.set(id, next);
      return next;
    },
  });
  const updates = () => bridge.calls.filter((c) => c.cmd === "update_conversation_settings");
  return { bridge, rows, updates };
}

const assistant = (presetId: string | null): Assistant =>
  ({
    id: "a1",
    name: "Reviewer",
    tool_ids: ["builtin-bash"],
    skill_ids: ["s1"],
    model_parameter_preset_id: presetId,
  }) as Assistant;

describe("coupled fields", () => {
  it("choosing a preset turns custom parameters off; custom parameters clear the preset; defaults clear both", async () => {
    const { rows } = fakeCore();
    await store().loadSettings("c1");
    await store().setUseCustomParameters("c1", true);
    expect(store().getSettings("c1")).toMatchObject({ useCustomParameters: true, useProviderDefaults: false });

    await store().setSelectedPresetId("c1", "p1");
    expect(store().getSettings("c1")).toMatchObject({
      selectedPresetId: "p1",
      useCustomParameters: false,
      useProviderDefaults: false,
    });

    await store().setUseCustomParameters("c1", true);
    expect(store().getSettings("c1")?.selectedPresetId).toBeNull();

    await store().setSelectedPresetId("c1", "p2");
    await store().setUseProviderDefaults("c1", true);
    expect(rows.get("c1")).toMatchObject({
      use_provider_defaults: true,
      use_custom_parameters: false,
      selected_preset_id: null,
    });
  });

  it("merges parameter overrides and writes the whole map; a prompt mode clears what it does not use", async () => {
    const { updates } = fakeCore();
    await store().loadSettings("c1");
    await store().setParameterOverrides("c1", { temperature: 0.2 });
    await store().setParameterOverrides("c1", { top_p: 0.5 });
    expect(updates().at(-1)!.args.req).toEqual({ parameter_overrides: { temperature: 0.2, top_p: 0.5 } });

    await store().setSystemPrompt("c1", "custom", "ignored", "Be brief");
    expect(updates().at(-1)!.args.req).toEqual({
      system_prompt_mode: "custom",
      selected_system_prompt_id: null,
      custom_system_prompt: "Be brief",
    });
  });

  it("keeps the stored value when a write fails", async () => {
    const { bridge } = fakeCore();
    await store().loadSettings("c1");
    bridge.handlers.update_conversation_settings = () => Promise.reject("disk full");
    await store().setPermissionMode("c1", "yolo");
    expect(store().getSettings("c1")?.permissionMode).toBe("ask");
  });
});

describe("drafts", () => {
  it("keeps a draft's changes local and stores them in one update on its first send", async () => {
    const { updates, rows } = fakeCore();
    await store().startDraft("d1");
    await store().setWorkingDirectory("d1", "/home/u/project");
    await store().setEnabledMcpServerIds("d1", ["builtin-bash", "builtin-read"]);
    await store().setContextMessageCount("d1", 10);
    expect(updates()).toHaveLength(0);

    await store().persistDraft("d1");
    expect(updates()).toHaveLength(1);
    expect(rows.get("d1")).toMatchObject({
      working_directory: "/home/u/project",
      enabled_mcp_server_ids: ["builtin-bash", "builtin-read"],
      context_message_count: 10,
    });
    expect(store().drafts.d1).toBeUndefined();

    // From now on every change is written through.
    await store().setPermissionMode("d1", "auto");
    expect(updates()).toHaveLength(2);
  });

  it("falls back to defaults from the global settings when the settings cannot be loaded", async () => {
    installFakeBridge({ get_conversation_settings: () => Promise.reject("no database") });
    useMcpStore.setState({
      servers: [
        { id: "builtin-read", is_enabled: true },
        { id: "mcp-off", is_enabled: false },
        { id: "mcp-on", is_enabled: true },
      ] as never,
    });
    useSkillStore.setState({
      skills: [
        { id: "s1", is_enabled: true },
        { id: "s2", is_enabled: false },
      ] as never,
    });
    useSettingsStore.setState({ settings: { default_permission_mode: "auto" } });
    const settings = await store().loadSettings("c9");
    expect(settings).toMatchObject({
      enabledMcpServerIds: ["builtin-read", "mcp-on"],
      enabledSkillIds: ["s1"],
      permissionMode: "auto",
      useProviderDefaults: true,
    });
    expect(store().error).toBe("no database");
  });

  it("an open draft follows a default mode chosen meanwhile, unless the user picked the draft's mode", async () => {
    const { rows } = fakeCore();
    useSettingsStore.setState({ settings: { default_permission_mode: "ask" } });
    await store().startDraft("d1");
    await store().startDraft("d2");
    await store().setPermissionMode("d2", "yolo");
    expect(store().getSettings("d1")?.permissionMode).toBe("ask");

    await useSettingsStore.getState().saveSetting("default_permission_mode", "auto");
    expect(store().getSettings("d1")?.permissionMode).toBe("auto");
    expect(store().getSettings("d2")?.permissionMode).toBe("yolo");

    await store().persistDraft("d1");
    expect(rows.get("d1")?.permission_mode).toBe("auto");
    // A stored conversation keeps its mode whatever the default becomes.
    await useSettingsStore.getState().saveSetting("default_permission_mode", "ask");
    expect(store().getSettings("d1")?.permissionMode).toBe("auto");
  });
});

describe("assistant inheritance", () => {
  it("takes the assistant's preset, and gives it up for a model only if the user left it", async () => {
    fakeCore();
    await store().loadSettings("c1");
    await store().initSettingsFromAssistant("c1", assistant("preset-a"));
    expect(store().getSettings("c1")).toMatchObject({
      selectedPresetId: "preset-a",
      useProviderDefaults: false,
      enabledMcpServerIds: ["builtin-bash"],
      enabledSkillIds: ["s1"],
    });
    await store().clearInheritedPreset("c1", assistant("preset-a"));
    expect(store().getSettings("c1")).toMatchObject({ selectedPresetId: null, useProviderDefaults: true });

    await store().initSettingsFromAssistant("c1", assistant("preset-a"));
    await store().setSelectedPresetId("c1", "preset-mine");
    await store().clearInheritedPreset("c1", assistant("preset-a"));
    expect(store().getSettings("c1")?.selectedPresetId).toBe("preset-mine");
  });

  it("a draft offers the servers enabled when its first turn starts, unless the user chose its servers", async () => {
    const { bridge, rows } = fakeCore();
    await store().startDraft("d1");
    await store().startDraft("d2");
    await store().setEnabledMcpServerIds("d2", ["builtin-read", "srv-picked"]);
    // A server is added while the drafts are on screen: the core's defaults now include it.
    bridge.handlers.get_conversation_settings = (a) => ({
      ...(rows.get(String(a.conversationId)) ?? {
        conversation_id: String(a.conversationId),
        use_provider_defaults: true,
        use_custom_parameters: false,
        parameter_overrides: {},
        enabled_skill_ids: [],
        permission_mode: "ask" as const,
      }),
      enabled_mcp_server_ids: ["builtin-read", "srv-new"],
    });
    await store().persistDraft("d1");
    await store().persistDraft("d2");
    expect(rows.get("d1")?.enabled_mcp_server_ids).toEqual(["builtin-read", "srv-new"]);
    expect(rows.get("d2")?.enabled_mcp_server_ids).toEqual(["builtin-read", "srv-picked"]);
  });

  it("resets a draft's tools from the core's defaults without storing anything", async () => {
    const { bridge, updates } = fakeCore();
    await store().startDraft("d1");
    await store().setWorkingDirectory("d1", "/w");
    await store().setEnabledMcpServerIds("d1", ["builtin-bash"]);
    await store().resetToolsAndSkillsToGlobal("d1");
    expect(store().getSettings("d1")).toMatchObject({ enabledMcpServerIds: ["builtin-read"], workingDirectory: "/w" });
    expect(updates()).toHaveLength(0);
    expect(bridge.commands()).not.toContain("reset_conversation_tools_to_global");
  });
});
