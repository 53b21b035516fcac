import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Assistant, Conversation, ParameterPreset } from "@/lib/types";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { useAssistantStore } from "@/stores/assistantStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useLibraryViewStore } from "@/stores/libraryViewStore";
import { useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { usePresetStore } from "@/stores/presetStore";
import { SHOW_SECTION_EVENT } from "@/lib/windowEvents";
import { PresetDetail } from "./PresetDetail";

afterEach(() => removeFakeBridge());

const preset = (over: Partial<ParameterPreset> = {}): ParameterPreset => ({
  id: "pr1",
  name: "Careful",
  description: null,
  temperature: 0.2,
  top_p: null,
  max_tokens: 2048,
  frequency_penalty: null,
  presence_penalty: null,
  additional_params: { reasoning_effort: "low" },
  is_system: false,
  is_default: false,
  created_at: "2026-01-01T00:00:00Z",
  updated_at: "2026-01-01T00:00:00Z",
  ...over,
});
const conversation = (id: string, title: string): Conversation =>
  ({ id, title, created_at: "2026-01-01T00:00:00Z", updated_at: "2026-01-01T00:00:00Z" }) as Conversation;
const assistant = (id: string, presetId: string | null): Assistant =>
  ({ id, name: `Helper ${id}`, model_parameter_preset_id: presetId }) as Assistant;

const openMenu = async () => {
  fireEvent.keyDown(screen.getByTestId("preset-detail-menu"), { key: "Enter" });
  return screen.findByRole("menu");
};

describe("preset detail", () => {
  it("shows the values, who uses the preset, and only the conversations the list has loaded", async () => {
    installFakeBridge({ list_conversation_ids_by_preset: () => ["c3", "gone", "c1"] });
    useConversationStore.setState({ conversations: [conversation("c1", "First"), conversation("c3", "Third")] });
    useAssistantStore.setState({ assistants: [assistant("a1", "pr1"), assistant("a2", "other")] });
    render(<PresetDetail preset={preset()} />);

    const related = await screen.findAllByRole("button", { name: /First|Third/ });
    expect(related.map((b) => b.textContent)).toEqual(["Third", "First"]);
    expect(screen.getByRole("button", { name: "Helper a1" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Helper a2" })).toBeNull();
    expect(within(document.querySelector('[data-preset-parameter="top_p"]')!).getByText("Provider default"));
    expect(within(document.querySelector('[data-preset-parameter="max_tokens"]')!).getByText("2048"));
    expect(screen.getByText(/"reasoning_effort": "low"/)).toBeInTheDocument();
    expect(screen.getByText("Custom")).toBeInTheDocument();

    // A conversation loaded later shows without reopening the page.
    useConversationStore.setState({
      conversations: [conversation("gone", "Late"), ...useConversationStore.getState().conversations],
    });
    expect(await screen.findByRole("button", { name: "Late" })).toBeInTheDocument();
  });

  it("a failed look-up of the conversations shows none", async () => {
    installFakeBridge({
      list_conversation_ids_by_preset: () => {
        throw new Error("database is locked");
      },
    });
    useAssistantStore.setState({ assistants: [] });
    render(<PresetDetail preset={preset()} />);
    expect(await screen.findByText("No conversations use this preset yet.")).toBeInTheDocument();
    expect(screen.getByText("No assistants use this preset.")).toBeInTheDocument();
  });

  it.each([
    [
      "the default preset",
      preset({ is_default: true }),
      [],
      "The default preset cannot be deleted. Set another default first.",
    ],
    [
      "a preset one assistant uses",
      preset(),
      [assistant("a1", "pr1")],
      "Used by 1 assistant. Change its preset first.",
    ],
    [
      "a preset two assistants use",
      preset(),
      [assistant("a1", "pr1"), assistant("a2", "pr1")],
      "Used by 2 assistants. Change their preset first.",
    ],
  ])("delete is refused for %s, with the reason", async (_name, p, assistants, reason) => {
    installFakeBridge({ list_conversation_ids_by_preset: () => [] });
    useAssistantStore.setState({ assistants });
    render(<PresetDetail preset={p} />);
    const menu = await openMenu();
    expect(within(menu).getByText(reason)).toBeInTheDocument();
    expect(within(menu).getByText("Delete").closest('[role="menuitem"]')).toHaveAttribute("data-disabled");
  });

  it("a built-in preset offers no edit or delete; duplicating it selects the copy", async () => {
    const builtIn = preset({ id: "sys", name: "Balanced", is_system: true });
    const bridge = installFakeBridge({
      list_conversation_ids_by_preset: () => [],
      create_model_parameter_preset: (a) => ({ ...preset(), ...(a.req as object), id: "copy", is_system: false }),
    });
    useAssistantStore.setState({ assistants: [] });
    usePresetStore.setState({ presets: [builtIn] });
    render(<PresetDetail preset={builtIn} />);
    expect(screen.getByText("Built-in presets cannot be edited. Duplicate one to customize it.")).toBeInTheDocument();
    const menu = await openMenu();
    expect(within(menu).queryByText("Edit")).toBeNull();
    expect(within(menu).queryByText("Delete")).toBeNull();
    fireEvent.click(within(menu).getByText("Duplicate"));
    await waitFor(() => expect(useLibraryViewStore.getState().selectedPresetId).toBe("copy"));
    expect(bridge.calls.find((c) => c.cmd === "create_model_parameter_preset")?.args.req).toMatchObject({
      name: "Balanced (Copy)",
      temperature: 0.2,
      max_tokens: 2048,
      additional_params: { reasoning_effort: "low" },
      is_default: false,
    });
  });

  it("deleting a custom preset asks first, then clears the selection", async () => {
    const bridge = installFakeBridge({
      list_conversation_ids_by_preset: () => [],
      delete_model_parameter_preset: () => null,
    });
    useAssistantStore.setState({ assistants: [] });
    usePresetStore.setState({ presets: [preset()] });
    useLibraryViewStore.setState({ selectedPresetId: "pr1" });
    render(<PresetDetail preset={preset()} />);
    fireEvent.click(within(await openMenu()).getByText("Delete"));
    expect(
      await screen.findByText('Are you sure you want to delete "Careful"? This action cannot be undone.'),
    ).toBeInTheDocument();
    fireEvent.click(screen.getAllByRole("button", { name: "Delete" }).at(-1)!);
    await waitFor(() => expect(useLibraryViewStore.getState().selectedPresetId).toBeNull());
    expect(usePresetStore.getState().presets).toHaveLength(0);
    expect(bridge.calls.find((c) => c.cmd === "delete_model_parameter_preset")?.args).toEqual({ id: "pr1" });
  });

  it("using the preset in a new chat shows the chat even when the draft was already current", async () => {
    installFakeBridge({ list_conversation_ids_by_preset: () => [], get_conversation_settings: () => null });
    useAssistantStore.setState({ assistants: [] });
    const draft = await useConversationStore.getState().openDraftConversation();
    const shown: string[] = [];
    const onShow = (e: Event) => shown.push((e as CustomEvent<string>).detail);
    window.addEventListener(SHOW_SECTION_EVENT, onShow);
    try {
      render(<PresetDetail preset={preset()} />);
      fireEvent.click(screen.getByRole("button", { name: "Use in New Chat" }));
      await waitFor(() => expect(shown).toEqual(["conversations"]));
    } finally {
      window.removeEventListener(SHOW_SECTION_EVENT, onShow);
    }
    expect(useConversationStore.getState().currentConversation?.id).toBe(draft.id);
    expect(useConversationSettingsStore.getState().settings[draft.id]?.selectedPresetId).toBe("pr1");
  });
});
