import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { fromRecord, useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { SystemPromptDialog } from "./SystemPromptDialog";
import { UserPromptDialog } from "./UserPromptDialog";

const prompt = (id: string, name: string, content: string, isSystem: boolean, category: string | null = null) => ({
  id,
  name,
  content,
  description: null,
  category,
  is_system: isSystem,
  is_starred: false,
  created_at: "",
  updated_at: "",
});

const PROMPTS = [
  prompt("s1", "Pirate", "Talk like a pirate.", true, "Fun"),
  prompt("s2", "Terse", "Answer in one line.", true),
  prompt("u1", "Summarise", "Summarise the text below.", false),
];

let bridge: FakeBridge;
let record: Record<string, unknown>;
beforeEach(() => {
  record = { conversation_id: "c1", system_prompt_mode: "existing", selected_system_prompt_id: "s2" };
  bridge = installFakeBridge({
    list_prompts: () => PROMPTS,
    update_conversation_settings: (a) => {
      record = { ...record, ...(a.req as Record<string, unknown>) };
      return record;
    },
  });
  useConversationSettingsStore.setState({ settings: { c1: fromRecord(record as never) } });
});
afterEach(() => removeFakeBridge());

const updates = () => bridge.calls.filter((c) => c.cmd === "update_conversation_settings").map((c) => c.args.req);
const option = (key: string) => document.querySelector(`[data-system-prompt-option="${key}"]`) as HTMLElement | null;
const libraryPrompt = (name: string) => document.querySelector(`[data-prompt-option="${name}"]`) as HTMLElement | null;
const search = (text: string) =>
  fireEvent.change(screen.getByPlaceholderText("Search prompts..."), { target: { value: text } });

describe("the system prompt dialog", () => {
  it("lists the default, custom and library system prompts, marks the chosen one and hides the fixed rows while searching", async () => {
    render(<SystemPromptDialog conversationId="c1" onClose={() => {}} />);
    await waitFor(() => expect(libraryPrompt("Pirate")).not.toBeNull());
    expect(libraryPrompt("Summarise")).toBeNull();
    expect(libraryPrompt("Terse")!.className).toContain("border-primary");
    expect(option("default")!.className).not.toContain("border-primary");
    expect(option("custom")!.textContent).toContain("Write your own system prompt");

    search("pirate");
    expect(option("default")).toBeNull();
    expect(libraryPrompt("Terse")).toBeNull();
    search("nothing like this");
    screen.getByText("No prompts found");
  });

  it("stores the default, a library prompt or a custom text, each closing the dialog", async () => {
    const onClose = vi.fn();
    const { unmount } = render(<SystemPromptDialog conversationId="c1" onClose={onClose} />);
    await waitFor(() => expect(libraryPrompt("Pirate")).not.toBeNull());
    fireEvent.click(libraryPrompt("Pirate")!);
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    fireEvent.click(option("default")!);
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(2));
    unmount();

    render(<SystemPromptDialog conversationId="c1" onClose={onClose} />);
    fireEvent.click(option("custom")!);
    const apply = screen.getByText("Apply") as HTMLButtonElement;
    expect(apply.disabled).toBe(true);
    fireEvent.change(document.querySelector("[data-custom-system-prompt]")!, { target: { value: "Be brief." } });
    fireEvent.click(apply);
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(3));
    expect(updates()).toEqual([
      { system_prompt_mode: "existing", selected_system_prompt_id: "s1", custom_system_prompt: null },
      { system_prompt_mode: "none", selected_system_prompt_id: null, custom_system_prompt: null },
      { system_prompt_mode: "custom", selected_system_prompt_id: null, custom_system_prompt: "Be brief." },
    ]);
  });
});

describe("the user prompt dialog", () => {
  const SERVERS = [
    {
      server_id: "srv",
      server_name: "Docs",
      prompts: [
        { name: "hello", title: "Say hello" },
        {
          name: "review",
          description: "Review a file",
          arguments: [{ name: "file", required: true }, { name: "tone" }],
        },
      ],
    },
    { server_id: "empty", server_name: "Empty", prompts: [] },
  ];

  it("inserts a library user prompt or a server prompt without arguments", async () => {
    bridge.handlers.list_mcp_prompts = () => SERVERS;
    bridge.handlers.get_mcp_prompt = () => ({ messages: [{ content: { text: "Hello there" } }, { content: "again" }] });
    const onInsert = vi.fn();
    const onClose = vi.fn();
    render(<UserPromptDialog mcpServerIds={["srv", "empty"]} onInsert={onInsert} onClose={onClose} />);
    await screen.findByText("MCP · Docs");
    expect(screen.queryByText("MCP · Empty")).toBeNull();
    expect(libraryPrompt("Pirate")).toBeNull();
    await waitFor(() => expect(libraryPrompt("Summarise")).not.toBeNull());
    fireEvent.click(libraryPrompt("Summarise")!);
    expect(onInsert).toHaveBeenLastCalledWith("Summarise the text below.");

    fireEvent.click(screen.getByText("Say hello"));
    await waitFor(() => expect(onInsert).toHaveBeenLastCalledWith("Hello there\n\nagain"));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(bridge.calls.find((c) => c.cmd === "get_mcp_prompt")?.args).toMatchObject({
      serverId: "srv",
      name: "hello",
    });
  });

  it("asks for a server prompt's arguments, refusing a missing required one, and shows a failed fetch", async () => {
    bridge.handlers.list_mcp_prompts = () => SERVERS;
    let fail = true;
    bridge.handlers.get_mcp_prompt = () => (fail ? Promise.reject("server gone") : "Reviewed text");
    const onInsert = vi.fn();
    render(<UserPromptDialog mcpServerIds={["srv"]} onInsert={onInsert} onClose={() => {}} />);
    fireEvent.click(await screen.findByText("review"));
    const form = document.querySelector("[data-mcp-prompt-form]")!;
    expect(form.textContent).toContain("Docs · review");
    fireEvent.click(screen.getByText("Insert"));
    screen.getByText('Fill in "file".');
    const [file] = form.querySelectorAll("input");
    fireEvent.change(file, { target: { value: "a.txt" } });
    fireEvent.click(screen.getByText("Insert"));
    await screen.findByText("server gone");
    fail = false;
    fireEvent.click(screen.getByText("Insert"));
    await waitFor(() => expect(onInsert).toHaveBeenCalledWith("Reviewed text"));
    expect(bridge.calls.filter((c) => c.cmd === "get_mcp_prompt").at(-1)?.args).toMatchObject({
      serverId: "srv",
      name: "review",
      arguments: { file: "a.txt" },
    });
  });

  it("goes back from the form to the list with its search kept, and lists only library prompts when no server is on", async () => {
    bridge.handlers.list_mcp_prompts = () => SERVERS;
    const { unmount } = render(<UserPromptDialog mcpServerIds={["srv"]} onInsert={() => {}} onClose={() => {}} />);
    search("summ");
    fireEvent.click(await screen.findByText("review"));
    fireEvent.click(screen.getByText("Back"));
    await screen.findByText("MCP · Docs");
    expect((screen.getByPlaceholderText("Search prompts...") as HTMLInputElement).value).toBe("summ");
    unmount();

    bridge.calls.length = 0;
    render(<UserPromptDialog mcpServerIds={[]} onInsert={() => {}} onClose={() => {}} />);
    await waitFor(() => expect(libraryPrompt("Summarise")).not.toBeNull());
    expect(screen.queryByText("Loading MCP prompts…")).toBeNull();
    expect(bridge.calls.some((c) => c.cmd === "list_mcp_prompts")).toBe(false);
  });
});
