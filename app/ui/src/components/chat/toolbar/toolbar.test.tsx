import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { defaultSettings, fromRecord, useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { useConversationStore } from "@/stores/conversationStore";
import { logger } from "@/lib/logger";
import { useAssistantStore } from "@/stores/assistantStore";
import { useModelStore } from "@/stores/modelStore";
import { useProviderSettingsStore } from "@/stores/providerSettingsStore";
import { ModelSelector } from "../ModelSelector";
import { ContextDialog } from "./ContextDialog";
import { PermissionModeControl } from "./PermissionModeControl";
import { WorkingDirectoryControl } from "./WorkingDirectoryControl";

const MODEL = {
  id: "m-toolbar",
  name: "Fake",
  provider_id: "p1",
  model_id: "fake",
  is_starred: false,
  is_deleted: false,
  created_at: "",
  updated_at: "",
};

const PROVIDER = {
  id: "p1",
  name: "Local",
  provider_type: "custom_openai",
  is_enabled: true,
  created_at: "",
  updated_at: "",
};

let bridge: FakeBridge;
let record: Record<string, unknown>;
beforeEach(() => {
  record = { conversation_id: "c1", permission_mode: "ask" };
  bridge = installFakeBridge({
    get_sandbox_status: () => ({ available: false, backend: null }),
    get_auto_review_status: () => ({ resolution: "judged", reason: null, cause: null }),
    update_conversation_settings: (a) => {
      record = { ...record, ...(a.req as Record<string, unknown>) };
      return record;
    },
  });
  useConversationStore.setState({ selectedModel: MODEL });
  useConversationSettingsStore.setState({ settings: { c1: fromRecord(record as never) } });
});
afterEach(() => removeFakeBridge());

const updates = () => bridge.calls.filter((c) => c.cmd === "update_conversation_settings").map((c) => c.args.req);

describe("the permission mode control", () => {
  it("stores full access only after the confirmation, and a cancelled confirmation keeps the mode", async () => {
    render(<PermissionModeControl conversationId="c1" />);
    const button = () => document.querySelector("[data-permission-mode-button]") as HTMLElement;
    fireEvent.click(button());
    fireEvent.click(await screen.findByText("Yolo"));
    await screen.findByText("Allow full access?");
    fireEvent.click(screen.getByText("Cancel"));
    await waitFor(() => expect(screen.queryByText("Allow full access?")).toBeNull());
    expect(updates()).toEqual([]);
    expect(button().dataset.permissionModeButton).toBe("ask");

    fireEvent.click(button());
    fireEvent.click(await screen.findByText("Yolo"));
    fireEvent.click(await screen.findByText("Allow full access"));
    await waitFor(() => expect(button().dataset.permissionModeButton).toBe("yolo"));
    expect(updates()).toEqual([{ permission_mode: "yolo" }]);

    fireEvent.click(button());
    fireEvent.click(await screen.findByText("Auto"));
    await waitFor(() => expect(button().dataset.permissionModeButton).toBe("auto"));
    expect(updates().at(-1)).toEqual({ permission_mode: "auto" });
  });

  it("shows a stored Auto as Ask and offers Auto disabled with the cause when the reviewer cannot run", async () => {
    bridge.handlers.get_auto_review_status = () => ({
      resolution: "ask",
      reason: "The provider refused: credit exhausted",
      cause: "rateLimited",
    });
    useConversationSettingsStore.setState({ settings: { c1: { ...defaultSettings("c1"), permissionMode: "auto" } } });
    render(
      <TooltipProvider>
        <PermissionModeControl conversationId="c1" />
      </TooltipProvider>,
    );
    const button = () => document.querySelector("[data-permission-mode-button]") as HTMLElement;
    await waitFor(() => expect(button().dataset.permissionModeButton).toBe("ask"));
    fireEvent.click(button());
    const auto = (
      await screen.findByText("Unavailable: the provider's rate limit or credit was exhausted. Conversations use Ask.")
    ).closest("button") as HTMLButtonElement;
    expect(auto.disabled).toBe(true);
    expect(auto.title).toBe("The provider refused: credit exhausted");
  });
});

describe("the permission mode control's reviewer check", () => {
  const statusCalls = () => bridge.calls.filter((c) => c.cmd === "get_auto_review_status");

  it("asks about the reviewer only once the conversation is in Auto", async () => {
    render(<PermissionModeControl conversationId="c1" />);
    const button = () => document.querySelector("[data-permission-mode-button]") as HTMLElement;
    await new Promise((r) => setTimeout(r, 30));
    expect(statusCalls()).toEqual([]);

    fireEvent.click(button());
    fireEvent.click(await screen.findByText("Auto"));
    await waitFor(() => expect(statusCalls()).toHaveLength(1));
    await waitFor(() => expect(button().textContent).toBe("Auto"));
  });

  it("says the check is pending while its answer is out", async () => {
    let answer: (v: unknown) => void = () => {};
    bridge.handlers.get_auto_review_status = () => new Promise((resolve) => (answer = resolve));
    useConversationSettingsStore.setState({ settings: { c1: { ...defaultSettings("c1"), permissionMode: "auto" } } });
    render(<PermissionModeControl conversationId="c1" />);
    const button = () => document.querySelector("[data-permission-mode-button]") as HTMLElement;
    await waitFor(() => expect(button().textContent).toBe("Auto: checking the model…"));
    answer({ resolution: "judged", reason: null, cause: null });
    await waitFor(() => expect(button().textContent).toBe("Auto"));
  });
});

describe("the context dialog", () => {
  it("keeps Apply disabled for a count that is not a positive whole number, and stores 30", async () => {
    render(<ContextDialog conversationId="c1" onClose={() => {}} />);
    fireEvent.click(screen.getByText("Custom"));
    const field = document.querySelector("[data-context-custom]") as HTMLInputElement;
    const apply = screen.getByText("Apply") as HTMLButtonElement;
    for (const bad of ["0", "-2", "1.5", ""]) {
      fireEvent.change(field, { target: { value: bad } });
      expect(apply.disabled).toBe(true);
    }
    fireEvent.change(field, { target: { value: "30" } });
    expect(apply.disabled).toBe(false);
    fireEvent.click(apply);
    await waitFor(() => expect(updates()).toEqual([{ context_message_count: 30 }]));
  });

  it("opens a stored size that is not offered in custom mode, and sends unlimited as null", async () => {
    record.context_message_count = 30;
    useConversationSettingsStore.setState({ settings: { c1: fromRecord(record as never) } });
    render(<ContextDialog conversationId="c1" onClose={() => {}} />);
    expect((document.querySelector("[data-context-custom]") as HTMLInputElement).value).toBe("30");
    fireEvent.click(document.querySelector('[data-context-option="unlimited"]') as HTMLElement);
    fireEvent.click(screen.getByText("Apply"));
    await waitFor(() => expect(updates()).toEqual([{ context_message_count: null }]));
  });
});

describe("the working directory control", () => {
  it("stores the folder picked in the dialog, names it by its last component and clears it", async () => {
    bridge.handlers["plugin:dialog|open"] = () => "/home/me/projects/site/";
    render(<WorkingDirectoryControl conversationId="c1" />);
    fireEvent.click(screen.getByLabelText("Working Directory"));
    await screen.findByText("site");
    expect(bridge.calls.find((c) => c.cmd === "plugin:dialog|open")?.args).toMatchObject({
      options: { directory: true, title: "Select Working Directory" },
    });
    expect(updates()).toEqual([{ working_directory: "/home/me/projects/site/" }]);
    fireEvent.click(screen.getByText("site"));
    fireEvent.click(await screen.findByText("Clear working directory"));
    await waitFor(() => expect(updates().at(-1)).toEqual({ working_directory: null }));
    await screen.findByLabelText("Working Directory");
  });

  it("stores nothing when the dialog is cancelled or fails", async () => {
    bridge.handlers["plugin:dialog|open"] = () => null;
    render(<WorkingDirectoryControl conversationId="c1" />);
    fireEvent.click(screen.getByLabelText("Working Directory"));
    await waitFor(() => expect(bridge.calls.some((c) => c.cmd === "plugin:dialog|open")).toBe(true));
    bridge.handlers["plugin:dialog|open"] = () => Promise.reject("no display");
    fireEvent.click(screen.getByLabelText("Working Directory"));
    await waitFor(() => expect(bridge.calls.filter((c) => c.cmd === "plugin:dialog|open")).toHaveLength(2));
    expect(updates()).toEqual([]);
  });
});

describe("choosing in the model selector", () => {
  it("returns a conversation from an assistant with a preset to provider defaults and the global tools", async () => {
    const assistant = { id: "as1", name: "Writer", model_id: "m-toolbar", model_parameter_preset_id: "pr1" };
    record = { ...record, selected_preset_id: "pr1", use_provider_defaults: false, enabled_mcp_server_ids: ["x"] };
    useConversationSettingsStore.setState({ settings: { c1: fromRecord(record as never) } });
    bridge.handlers.reset_conversation_tools_to_global = () => {
      record = { ...record, enabled_mcp_server_ids: ["builtin-read"] };
      return record;
    };
    useModelStore.setState({ models: [MODEL], providers: [PROVIDER] });
    useConversationStore.setState({
      currentConversation: { id: "c1", title: "t", created_at: "", updated_at: "" },
      selectedModel: null,
      selectedAssistant: assistant as never,
    });
    render(<ModelSelector />);
    fireEvent.click(document.querySelector("[data-model-selector]") as HTMLElement);
    fireEvent.click(await screen.findByText("Fake"));
    await waitFor(() =>
      expect(updates()).toEqual([
        { use_provider_defaults: true, use_custom_parameters: false, selected_preset_id: null },
      ]),
    );
    const s = useConversationSettingsStore.getState().settings.c1;
    expect(s.enabledMcpServerIds).toEqual(["builtin-read"]);
    expect(s.selectedPresetId).toBeNull();
  });
});

describe("the model selector's lists", () => {
  const open = () => fireEvent.click(document.querySelector("[data-model-selector]") as HTMLElement);
  const label = () => document.querySelector("[data-model-selector]")?.textContent;

  it.each([
    ["no provider at all", [], "Set up provider", undefined],
    [
      "enabled providers without models",
      [
        { ...PROVIDER, id: "p2", name: "Newer", created_at: "2026-02-01T00:00:00Z" },
        { ...PROVIDER, id: "p3", name: "Older", created_at: "2026-01-01T00:00:00Z" },
        { ...PROVIDER, id: "p4", name: "Off", is_enabled: false, created_at: "2025-01-01T00:00:00Z" },
      ],
      "Add models for Older",
      "p3",
    ],
  ])("with %s the button and the empty list lead to the provider settings", async (_, providers, text, target) => {
    useModelStore.setState({ models: [], providers: providers as never });
    useConversationStore.setState({ selectedModel: null, selectedAssistant: null });
    useProviderSettingsStore.setState({ open: false, initialProviderId: null });
    render(<ModelSelector />);
    expect(label()).toBe(text);
    open();
    await screen.findByText("No models available");
    fireEvent.click(document.querySelector("[data-selector-setup]") as HTMLElement);
    expect(useProviderSettingsStore.getState()).toMatchObject({ open: true, initialProviderId: target ?? null });
    fireEvent.click(document.querySelector("[data-model-selector]") as HTMLElement);
    fireEvent.click(await screen.findByText("Assistants"));
    await screen.findByText("No assistants available");
  });

  it("lists a ready setup's models under their provider and asks for a choice", async () => {
    const orphan = { ...MODEL, id: "m2", name: "Stray", provider_id: "gone", model_id: "stray" };
    useModelStore.setState({
      models: [MODEL, orphan, { ...MODEL, id: "m3", name: "Old", is_deleted: true }],
      providers: [PROVIDER],
    });
    useConversationStore.setState({ selectedModel: null, selectedAssistant: null });
    render(<ModelSelector />);
    expect(label()).toBe("Select model or assistant");
    open();
    await screen.findByText("Local");
    expect(screen.getByText("Unknown")).toBeInTheDocument();
    expect(screen.queryByText("Old")).toBeNull();
    expect(document.querySelector("[data-selector-setup]")).toBeNull();
  });

  it("stars a model and an assistant with every stored field sent back, and logs a failed toggle", async () => {
    const assistant = {
      id: "as1",
      name: "Tidier",
      role: "Archivist",
      description: "Keeps folders in order",
      system_prompt: "You tidy.",
      model_id: "m-toolbar",
      tool_ids: ["builtin-read"],
      skill_ids: [],
      avatar_type: "text",
      avatar_bg: "bg-emerald-500",
      is_starred: true,
    };
    bridge.handlers.update_model = (a) => ({ ...MODEL, ...(a.req as object) });
    bridge.handlers.update_assistant = () => Promise.reject("database is locked");
    useModelStore.setState({ models: [{ ...MODEL, description: "small" }], providers: [PROVIDER] });
    useAssistantStore.setState({ assistants: [assistant as never] });
    const errors = vi.spyOn(logger, "error");
    render(<ModelSelector />);
    open();
    fireEvent.click((await screen.findByText("Fake")).closest("div")!.querySelector("[data-star-toggle]")!);
    await waitFor(() => expect(bridge.calls.some((c) => c.cmd === "update_model")).toBe(true));
    expect(bridge.calls.find((c) => c.cmd === "update_model")?.args).toEqual({
      id: "m-toolbar",
      req: { name: "Fake", provider_id: "p1", model_id: "fake", description: "small", is_starred: true },
    });

    fireEvent.click(screen.getByText("Assistants"));
    const row = (await screen.findByText("Tidier")).closest("[data-assistant-option]") as HTMLElement;
    // Its group, persona, description and model, and its colour as a style class.
    expect(screen.getByText("Default")).toBeInTheDocument();
    expect(row.textContent).toContain("Archivist");
    expect(row.textContent).toContain("Keeps folders in order");
    expect(row.textContent).toContain("Fake");
    expect(row.querySelector("[data-avatar]")?.className).toContain("bg-emerald-500");
    fireEvent.click(row.querySelector("[data-star-toggle]")!);
    await waitFor(() => expect(errors).toHaveBeenCalledWith("Failed to toggle star:", "database is locked"));
    expect(bridge.calls.find((c) => c.cmd === "update_assistant")?.args.req).toMatchObject({
      name: "Tidier",
      role: "Archivist",
      model_id: "m-toolbar",
      is_starred: false,
    });
    errors.mockRestore();
  });
});
