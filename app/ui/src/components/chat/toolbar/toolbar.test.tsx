import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { defaultSettings, fromRecord, useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useModelStore } from "@/stores/modelStore";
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
