import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import type { Assistant, Model, Prompt } from "@/lib/types";
import { useAssistantStore } from "@/stores/assistantStore";
import { useLibraryViewStore } from "@/stores/libraryViewStore";
import { useModelStore } from "@/stores/modelStore";
import { usePromptStore } from "@/stores/promptStore";
import { AssistantEditor } from "./AssistantEditor";
import { PromptDetail } from "./PromptDetail";
import { PromptDialog } from "./PromptDialog";

afterEach(() => removeFakeBridge());

const prompt: Prompt = {
  id: "p1",
  name: "Reviewer",
  content: "Review the code.",
  is_system: true,
  is_starred: false,
  created_at: "2026-01-01T00:00:00Z",
  updated_at: "2026-01-01T00:00:00Z",
};
const quietLoads = {
  list_models: () => [],
  list_providers: () => [],
  list_prompts: () => [prompt],
  list_skills: () => [],
  list_model_parameter_presets: () => [],
  list_mcp_servers: () => [],
};

describe("prompt screens", () => {
  it("deleting the selected prompt from its page clears the selection", async () => {
    const bridge = installFakeBridge({ list_conversation_ids_by_prompt: () => [], delete_prompt: () => null });
    usePromptStore.setState({ prompts: [prompt] });
    useLibraryViewStore.setState({ selectedPromptId: "p1" });
    render(
      <TooltipProvider>
        <PromptDetail prompt={prompt} onLeave={() => {}} />
      </TooltipProvider>,
    );
    expect(await screen.findByText("No conversations use this system prompt yet.")).toBeInTheDocument();
    fireEvent.keyDown(screen.getByTestId("prompt-detail-menu"), { key: "Enter" });
    fireEvent.click(await screen.findByText("Delete"));
    expect(
      await screen.findByText('Are you sure you want to delete "Reviewer"? This action cannot be undone.'),
    ).toBeInTheDocument();
    fireEvent.click(screen.getAllByRole("button", { name: "Delete" }).at(-1)!);
    await waitFor(() => expect(usePromptStore.getState().prompts).toHaveLength(0));
    expect(useLibraryViewStore.getState().selectedPromptId).toBeNull();
    expect(bridge.calls.find((c) => c.cmd === "delete_prompt")?.args).toEqual({ id: "p1" });
  });

  it("the prompt dialog asks for a name and content, then sends the trimmed request", async () => {
    const bridge = installFakeBridge({ create_prompt: (a) => ({ ...prompt, id: "p2", ...(a.req as object) }) });
    let open = true;
    render(<PromptDialog open prompt={null} onOpenChange={(o) => (open = o)} />);
    const submit = screen.getByRole("button", { name: "Create Prompt" });
    fireEvent.click(submit);
    expect(await screen.findByText("Name is required")).toBeInTheDocument();
    fireEvent.change(screen.getByPlaceholderText("Enter prompt name"), { target: { value: "  Greeter " } });
    fireEvent.change(screen.getByPlaceholderText("Enter your prompt content here..."), { target: { value: "   " } });
    fireEvent.click(submit);
    expect(await screen.findByText("Content is required")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("radio", { name: "User Prompt" }));
    fireEvent.change(screen.getByPlaceholderText("Enter your prompt content here..."), { target: { value: " Hi! " } });
    fireEvent.click(submit);
    await waitFor(() => expect(open).toBe(false));
    expect(bridge.calls.find((c) => c.cmd === "create_prompt")?.args.req).toEqual({
      name: "Greeter",
      content: "Hi!",
      description: null,
      category: null,
      is_system: false,
    });
  });
});

describe("assistant editor", () => {
  const assistant: Assistant = {
    id: "a1",
    name: "Ada",
    system_prompt: "Review the code!",
    model_id: "m1",
    tool_ids: ["t1"],
    skill_ids: [],
    avatar_type: "image",
    avatar_image_path: "/avatars/ada.png",
    avatar_bg: null,
    avatar_text: "",
    is_starred: true,
    created_at: "",
    updated_at: "",
  };

  it("opens a near-match system prompt as custom and keeps the image avatar when saving", async () => {
    const bridge = installFakeBridge({
      ...quietLoads,
      update_assistant: (a) => ({ ...assistant, ...(a.req as object) }),
    });
    usePromptStore.setState({ prompts: [prompt] });
    useModelStore.setState({ models: [{ id: "m1", name: "One", model_id: "one", provider_id: "p" } as Model] });
    useAssistantStore.setState({ assistants: [assistant] });
    let open = true;
    render(<AssistantEditor open assistant={assistant} onOpenChange={(o) => (open = o)} />);
    fireEvent.click(document.querySelector('[data-editor-page="prompts"]')!);
    expect(document.querySelector('[data-prompt-modes="system"] [aria-checked="true"]')).toHaveAttribute(
      "data-mode",
      "custom",
    );
    fireEvent.click(document.querySelector('[data-editor-page="general"]')!);
    fireEvent.change(document.querySelector('[data-field="role"]')!, { target: { value: "  Reviewer " } });
    fireEvent.click(screen.getByTestId("assistant-save"));
    await waitFor(() => expect(open).toBe(false));
    expect(bridge.calls.find((c) => c.cmd === "update_assistant")?.args.req).toMatchObject({
      name: "Ada",
      role: "Reviewer",
      description: null,
      user_prompt: null,
      avatar_type: "image",
      avatar_image_path: "/avatars/ada.png",
      avatar_bg: "#3b82f6",
      avatar_text: "🧑‍💼",
      tool_ids: ["t1"],
      skill_ids: [],
      is_starred: true,
    });
  });

  it("refuses an empty name and a missing model", async () => {
    installFakeBridge(quietLoads);
    useModelStore.setState({ models: [] });
    render(<AssistantEditor open assistant={null} onOpenChange={() => {}} />);
    fireEvent.click(screen.getByTestId("assistant-save"));
    expect(await screen.findByText("Select a model")).toBeInTheDocument();
    fireEvent.change(document.querySelector('[data-field="name"]')!, { target: { value: "  " } });
    fireEvent.click(screen.getByTestId("assistant-save"));
    expect(await screen.findByText("Name is required")).toBeInTheDocument();
  });
});
