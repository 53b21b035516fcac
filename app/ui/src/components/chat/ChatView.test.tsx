import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatEvents } from "@/hooks/useChatEvents";
import { dispatchComposeSubmit } from "@/lib/windowEvents";
import { defaultSettings, useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import type { Message } from "@/lib/contract.gen";
import type { Assistant, McpServer } from "@/lib/types";
import { logger } from "@/lib/logger";
import { useMcpStore } from "@/stores/mcpStore";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { useConversationStore } from "@/stores/conversationStore";
import { useMessageStore } from "@/stores/messageStore";
import { useAssistantStore } from "@/stores/assistantStore";
import { useModelStore } from "@/stores/modelStore";
import { usePromptStore } from "@/stores/promptStore";
import { Toaster } from "@/components/ui/toaster";
import { TooltipProvider } from "@/components/ui/tooltip";
import { ChatView } from "./ChatView";
import { scrollBus, type ScrollRequest } from "./scrollBus";

const CONV = { id: "c1", title: "t", created_at: "", updated_at: "" };
const MODEL = {
  id: "m1",
  name: "Fake",
  provider_id: "p1",
  model_id: "fake-model",
  is_starred: false,
  is_deleted: false,
  created_at: "",
  updated_at: "",
};
const PROVIDER = {
  id: "p1",
  name: "Local",
  provider_type: "custom_openai",
  api_key: "k",
  base_url: "http://127.0.0.1:1",
  api_style: "chat_completions",
  is_enabled: true,
  created_at: "",
  updated_at: "",
};
const msg = (id: string, sender: string, content: string, extra: Partial<Message> = {}): Message => ({
  id,
  conversation_id: "c1",
  sender_type: sender,
  content,
  created_at: "2026-01-01T00:00:00Z",
  ...extra,
});

function Harness() {
  useChatEvents();
  return (
    <TooltipProvider>
      <ChatView />
      <Toaster />
    </TooltipProvider>
  );
}

let bridge: FakeBridge;
let stored: Message[];
beforeEach(() => {
  stored = [];
  bridge = installFakeBridge({
    list_messages_by_conversation: () => stored,
    get_sibling_groups: () => [],
    get_message_resources_batch: () => ({}),
    get_prompt_history: () => [],
    add_prompt_history_entry: () => null,
    stop_generation: () => true,
  });
  useModelStore.setState({ models: [MODEL], providers: [PROVIDER] });
  useConversationStore.setState({ currentConversation: CONV, selectedModel: MODEL });
});
afterEach(() => removeFakeBridge());

const input = () => screen.getByPlaceholderText("Ask anything...") as HTMLTextAreaElement;
const emit = (event: string, payload: Record<string, unknown>) =>
  bridge.emit(event, { conversation_id: "c1", ...payload });

async function mount() {
  render(<Harness />);
  await waitFor(() => expect(bridge.liveListeners("chat-complete")).toBe(1));
}

describe("the chat view", () => {
  it("sends with the selected model, streams the reply and stores it", async () => {
    bridge.handlers.send_message = (a) => msg(String(a.messageId), "user", String(a.content));
    await mount();
    fireEvent.change(input(), { target: { value: "Hi there" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await screen.findByText("Hi there");
    const args = bridge.calls.find((c) => c.cmd === "send_message")?.args;
    expect(args).toMatchObject({ provider: "custom_openai", model: "fake-model", apiKey: "k", modelDbId: "m1" });
    expect(input().value).toBe("");
    await screen.findByText("Waiting for response");
    emit("chat-stream", { content: "**Hel" });
    emit("chat-stream", { content: "lo**" });
    await waitFor(() => expect(document.querySelector("[data-streaming-message] strong")?.textContent).toBe("Hello"));
    emit("chat-complete", { message: msg("a1", "model", "**Hello**") });
    await waitFor(() => expect(document.querySelector("[data-streaming-message]")).toBeNull());
    expect(document.querySelector('[data-message-id="a1"] strong')?.textContent).toBe("Hello");
  });

  it("puts the sent message at the top without an animation that would hold back the reply's first frames", async () => {
    bridge.handlers.send_message = (a) => msg(String(a.messageId), "user", String(a.content));
    await mount();
    const requests: ScrollRequest[] = [];
    const stop = scrollBus.subscribe("c1", (r) => requests.push(r));
    fireEvent.change(input(), { target: { value: "Hi there" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await waitFor(() => expect(requests.some((r) => r.reason === "send")).toBe(true));
    const sentId = String(bridge.calls.find((c) => c.cmd === "send_message")?.args.messageId);
    expect(requests.filter((r) => r.reason === "send")).toEqual([
      { conversationId: "c1", reason: "send", messageId: sentId, placement: "top" },
    ]);
    stop();
  });

  it("puts the sent message at the top before the core has answered the send", async () => {
    // The answer waits for the user message's disk commit; the scroll must not wait for it, or a
    // second jump repaints the transcript while the reply's first words are on their way.
    let answer: (m: Message) => void = () => {};
    bridge.handlers.send_message = () => new Promise<Message>((resolve) => (answer = resolve));
    await mount();
    const requests: ScrollRequest[] = [];
    const stop = scrollBus.subscribe("c1", (r) => requests.push(r));
    fireEvent.change(input(), { target: { value: "Hi there" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    const sentId = String(bridge.calls.find((c) => c.cmd === "send_message")?.args.messageId);
    await waitFor(() =>
      expect(requests).toEqual([{ conversationId: "c1", reason: "send", messageId: sentId, placement: "top" }]),
    );
    answer(msg(sentId, "user", "Hi there"));
    await waitFor(() => expect(useMessageStore.getState().conversationStates.c1.isSending).toBe(false));
    expect(requests).toHaveLength(1);
    stop();
  });

  it("puts the text and attachments back in the box when a send fails", async () => {
    bridge.handlers.send_message = () => Promise.reject("provider down");
    await mount();
    const file = new File(["notes"], "notes.txt", { type: "text/plain" });
    fireEvent.paste(input(), { clipboardData: { files: [file] } });
    await screen.findByText("notes.txt");
    fireEvent.change(input(), { target: { value: "Please read" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await screen.findByText("Failed to send message");
    await waitFor(() => expect(input().value).toBe("Please read"));
    expect(screen.getByText("notes.txt")).toBeInTheDocument();
    expect(document.querySelector("[data-user-text]")).toBeNull();
  });

  it("queues a message typed while a reply streams and sends it when the turn ends", async () => {
    bridge.handlers.send_message = (a) => msg(String(a.messageId), "user", String(a.content));
    await mount();
    fireEvent.change(input(), { target: { value: "first" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await screen.findByText("Waiting for response");
    fireEvent.change(input(), { target: { value: "second" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await screen.findByText("1 queued");
    expect(bridge.calls.filter((c) => c.cmd === "send_message")).toHaveLength(1);
    emit("chat-complete", { message: msg("a1", "model", "done") });
    await waitFor(() => expect(bridge.calls.filter((c) => c.cmd === "send_message")).toHaveLength(2));
    await waitFor(() => expect(screen.queryByText("1 queued")).toBeNull());
  });

  it("shows a stop without a reply as its own row, and a failed run on a stored reply", async () => {
    bridge.handlers.send_message = (a) => msg(String(a.messageId), "user", String(a.content));
    await mount();
    fireEvent.change(input(), { target: { value: "go" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    fireEvent.click(await screen.findByRole("button", { name: "Stop generating" }));
    await waitFor(() => expect(useMessageStore.getState().conversationStates.c1.stopRequested).toBe(true));
    emit("generation-stopped", {});
    emit("chat-complete", { message: null });
    await screen.findByText("Stopped before a response");
    expect(screen.queryByText("Show previous reply")).toBeNull();

    useMessageStore.getState().dismissFailedTurn("c1");
    useMessageStore.getState().setIsStreaming("c1", true);
    emit("chat-complete", {
      message: msg("a2", "model", "partial"),
      error: '[HTTP 429] {"error":{"message":"Slow down","type":"rate_limit"}}',
    });
    await screen.findByText("Run failed");
    expect(screen.getByText("Slow down")).toBeInTheDocument();
    expect(document.querySelector('[data-status-badge="429"]')?.textContent).toBe("429 Rate Limited");
  });

  it("switches between versions of a message", async () => {
    stored = [msg("u1", "user", "q"), msg("a1", "model", "first answer", { parent_id: "u1" })];
    bridge.handlers.get_sibling_groups = () => [{ parent_id: "u1", message_ids: ["a1", "a2"] }];
    bridge.handlers.set_active_message = (a) => {
      stored = [msg("u1", "user", "q"), msg(String(a.messageId), "model", "second answer", { parent_id: "u1" })];
      return null;
    };
    await mount();
    await screen.findByText("first answer");
    expect(screen.getByText("1/2")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Previous version" })).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "Next version" }));
    await screen.findByText("second answer");
    expect(screen.getByText("2/2")).toBeInTheDocument();
  });

  it("names each stored reply after its sender: model with provider, assistant with role, else a fallback", async () => {
    useAssistantStore.setState({
      assistants: [
        {
          id: "as1",
          name: "Tidier",
          role: "Archivist",
          description: "Keeps folders in order",
          system_prompt: "",
          model_id: "m1",
        } as Assistant,
      ],
    });
    stored = [
      msg("u1", "user", "q"),
      msg("a1", "model", "from the model", { parent_id: "u1", sender_id: "m1" }),
      msg("a2", "assistant", "from the assistant", { parent_id: "a1", sender_id: "as1" }),
      msg("a3", "assistant", "from someone gone", { parent_id: "a2", sender_id: "gone" }),
    ];
    await mount();
    await screen.findByText("from someone gone");
    const header = (id: string) => document.querySelector(`[data-message-id="${id}"]`)?.textContent ?? "";
    expect(header("a1")).toContain("Fake - Local");
    expect(header("a2")).toContain("Tidier · Archivist");
    expect(header("a3")).toContain("AI Assistant");
    // The assistant's own avatar (colour and initial) stands before its name; the model shows its initial.
    const avatar = (id: string) =>
      document.querySelector(`[data-message-id="${id}"] [data-reply-header] [data-avatar]`);
    expect((avatar("a2") as HTMLElement).style.backgroundColor).toBe("rgb(59, 130, 246)");
    expect([avatar("a1")?.textContent, avatar("a2")?.textContent, avatar("a3")?.textContent]).toEqual(["F", "T", "A"]);
    // Hovering the assistant's avatar tells who it is and which model it runs on.
    fireEvent.pointerEnter(avatar("a2")!.parentElement!, { pointerType: "mouse" });
    const card = await waitFor(() => {
      const found = document.querySelector('[data-assistant-card="as1"]');
      expect(found).not.toBeNull();
      return found as HTMLElement;
    });
    expect(card.textContent).toBe("TTidierArchivistKeeps folders in orderFake (fake-model)");
  });
});

describe("a reply's stored files", () => {
  const image = (n: number) => ({
    id: `att${n}`,
    type: "file",
    mime_type: "image/png",
    file_name: `generated-image-${n}.png`,
    file_size: 2048,
    storage_path: `files/ab/gen${n}.png`,
  });

  it("keeps the turn's generated images once the reply is stored, and copies the first image", async () => {
    bridge.handlers.send_message = (a) => msg(String(a.messageId), "user", String(a.content));
    bridge.handlers.get_attachment_url = (a) => `/data/${a.storagePath}`;
    bridge.handlers.copy_image_to_clipboard = () => null;
    const report = {
      id: "att3",
      type: "file",
      mime_type: "text/csv",
      file_name: "totals.csv",
      file_size: 300,
      storage_path: "files/cd/totals.csv",
    };
    bridge.handlers.get_message_resources_batch = (a) =>
      (a.messageIds as string[]).includes("a1") ? { a1: { attachments: [image(1), image(2), report] } } : {};
    await mount();
    fireEvent.change(input(), { target: { value: "Draw two cats" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await screen.findByText("Waiting for response");
    emit("chat-stream-image", { image_url: "data:image/png;base64,iVBORw0KGgo=" });
    await screen.findByAltText("generated-image-1.png");
    emit("chat-complete", { message: msg("a1", "model", "Here they are", { parent_id: "u1" }) });
    await waitFor(() => expect(document.querySelector("[data-streaming-message]")).toBeNull());

    const reply = () => document.querySelector('[data-message-id="a1"]') as HTMLElement;
    await waitFor(() => expect(reply().querySelectorAll("img[data-storage-path]")).toHaveLength(2));
    const first = reply().querySelector("img") as HTMLImageElement;
    expect(first.alt).toBe("generated-image-1.png");
    expect(first.dataset.storagePath).toBe("files/ab/gen1.png");
    expect(first.src).toBe(`asset://localhost/${encodeURIComponent("/data/files/ab/gen1.png")}`);
    expect(reply().querySelector("[data-attachment-chip]")?.textContent).toBe("totals.csv300 B");

    fireEvent.click(first.closest("button")!);
    await screen.findByText("Image 1 of 2");
    fireEvent.keyDown(window, { key: "Escape" });

    fireEvent.click(within(reply()).getByRole("button", { name: "Copy message" }));
    await waitFor(() =>
      expect(bridge.calls.find((c) => c.cmd === "copy_image_to_clipboard")?.args).toEqual({
        storagePath: "files/ab/gen1.png",
        base64Data: null,
      }),
    );
  });
});

describe("the sign-in banner above the composer", () => {
  const server = (id: string, name: string, extra: Partial<McpServer> = {}): McpServer => ({
    id,
    name,
    type: "mcp",
    endpoint: `https://${id}.example/mcp`,
    is_enabled: true,
    created_at: "",
    updated_at: "",
    ...extra,
  });

  beforeEach(() => {
    useMcpStore.setState({
      servers: [server("s1", "Tracker"), server("s2", "Wiki"), server("s3", "Old", { is_enabled: false })],
    });
    bridge.handlers.probe_mcp_endpoint = () => ({ status: "needs_oauth" });
  });

  const rows = () =>
    [...document.querySelectorAll("[data-mcp-auth-row]")].map((r) => r.getAttribute("data-mcp-auth-row"));

  it("lists each enabled server the conversation found signed out, until a turn connects it or it is dismissed", async () => {
    await mount();
    for (const id of ["s1", "s2", "s3"]) emit("mcp-auth-required", { server_id: id });
    bridge.emit("mcp-auth-required", { conversation_id: "elsewhere", server_id: "s1" });
    await screen.findByText('Sign-in to "Tracker" expired. Its tools are unavailable until you sign in again.');
    expect(rows()).toEqual(["s1", "s2"]);
    const banner = document.querySelector("[data-mcp-auth-banner]")!;
    expect(banner.compareDocumentPosition(document.querySelector("[data-composer]")!)).toBe(
      Node.DOCUMENT_POSITION_FOLLOWING,
    );

    bridge.emit("mcp-servers-connected", { server_ids: ["s2"] });
    await waitFor(() => expect(rows()).toEqual(["s1"]));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    await waitFor(() => expect(rows()).toEqual([]));
    expect(useMcpStore.getState().authReports.elsewhere).toEqual(["s1"]);
  });

  it("signs in again through the browser and reconnects; a failure is logged and the row stays", async () => {
    const errors = vi.spyOn(logger, "error");
    let finish!: (row: McpServer) => void;
    bridge.handlers.start_mcp_oauth = () => ({ auth_url: "https://s1.example/authorize?state=x" });
    bridge.handlers["plugin:opener|open_url"] = () => null;
    bridge.handlers.complete_mcp_oauth = () => new Promise<McpServer>((r) => (finish = r));
    bridge.handlers.list_mcp_servers = () => [server("s1", "Tracker")];
    bridge.handlers.disconnect_mcp_server = () => null;
    bridge.handlers.list_mcp_server_tools = () => [{ name: "search" }];
    await mount();
    emit("mcp-auth-required", { server_id: "s1" });
    const button = await screen.findByRole("button", { name: "Sign in again" });
    fireEvent.click(button);
    await waitFor(() => expect(button).toBeDisabled());
    expect(button.querySelector(".animate-spin")).not.toBeNull();
    await waitFor(() =>
      expect(bridge.calls.find((c) => c.cmd === "plugin:opener|open_url")?.args).toEqual({
        url: "https://s1.example/authorize?state=x",
      }),
    );
    finish(server("s1", "Tracker"));
    await waitFor(() => expect(rows()).toEqual([]));
    expect(bridge.calls.find((c) => c.cmd === "list_mcp_server_tools")?.args).toEqual({ id: "s1" });

    emit("mcp-auth-required", { server_id: "s1" });
    bridge.handlers.complete_mcp_oauth = () => Promise.reject("The sign-in window was closed");
    fireEvent.click(await screen.findByRole("button", { name: "Sign in again" }));
    await waitFor(() =>
      expect(errors).toHaveBeenCalledWith("[McpAuthBanner] Re-authorization failed", "The sign-in window was closed"),
    );
    expect(rows()).toEqual(["s1"]);
    expect(screen.getByRole("button", { name: "Sign in again" })).toBeEnabled();
  });
});

describe("the search decision of a running turn", () => {
  it("holds the answer back while the decision is pending, then shows the decision above it", async () => {
    bridge.handlers.send_message = (a) => msg(String(a.messageId), "user", String(a.content));
    await mount();
    fireEvent.change(input(), { target: { value: "Who won last night?" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await screen.findByText("Who won last night?");
    const userId = String(bridge.calls.find((c) => c.cmd === "send_message")?.args.messageId);
    const live = () => document.querySelector("[data-streaming-message]");
    emit("search-decision-started", { message_id: userId });
    emit("chat-stream-reasoning", { content: "Checking whether this needs the web" });
    emit("chat-stream", { content: "The home side won." });
    await waitFor(() => expect(live()?.querySelector('[data-search-decision="pending"]')).not.toBeNull());
    expect(live()?.textContent).toContain("Deciding if search needed...");
    await new Promise((r) => setTimeout(r, 120)); // past the chunk batching
    expect(live()?.textContent).not.toContain("The home side won.");
    expect(live()?.querySelector("[data-reasoning-block]")).toBeNull();

    const decision = { id: "s1", type: "search_decision", display_order: 0, search_needed: false, reasoning: "Known" };
    bridge.handlers.get_message_resources_batch = () => ({ [userId]: { steps: [decision] } });
    emit("search-decision-complete", { message_id: userId });
    await waitFor(() => expect(live()?.textContent).toContain("The home side won."));
    expect(live()?.querySelector('[data-search-decision="not-needed"]')?.textContent).toBe("No search needed");
    expect(live()?.querySelector("[data-reasoning-block]")).not.toBeNull();
  });
});

describe("what a send takes from elsewhere", () => {
  const sent = () => bridge.calls.filter((c) => c.cmd === "send_message").map((c) => c.args);

  it("carries the conversation's prompt, parameters and context size", async () => {
    bridge.handlers.send_message = (a) => msg(String(a.messageId), "user", String(a.content));
    usePromptStore.setState({
      prompts: [
        {
          id: "pr1",
          name: "Terse",
          content: "Answer briefly.",
          is_system: false,
          is_starred: false,
          created_at: "",
          updated_at: "",
        },
      ],
    });
    useConversationSettingsStore.setState({
      settings: {
        c1: {
          ...defaultSettings("c1"),
          useProviderDefaults: false,
          useCustomParameters: true,
          parameterOverrides: { temperature: 0.2 },
          contextMessageCount: 6,
          systemPromptMode: "existing",
          selectedSystemPromptId: "pr1",
        },
      },
    });
    await mount();
    fireEvent.change(input(), { target: { value: "Hi" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await waitFor(() => expect(sent()).toHaveLength(1));
    expect(sent()[0]).toMatchObject({
      systemPrompt: "Answer briefly.",
      useProviderDefaults: false,
      parameterOverrides: { temperature: 0.2 },
      contextMessageCount: 6,
    });
  });

  it("sends a text handed over by another part of the window into its own conversation only", async () => {
    bridge.handlers.send_message = (a) => msg(String(a.messageId), "user", String(a.content));
    await mount();
    dispatchComposeSubmit({ conversationId: "other", text: "not here" });
    dispatchComposeSubmit({ conversationId: "c1", text: "Run it anyway: rm -r build" });
    await waitFor(() => expect(sent()).toHaveLength(1));
    expect(sent()[0]).toMatchObject({ conversationId: "c1", content: "Run it anyway: rm -r build" });
  });
});

describe("the reviewer's markers", () => {
  it("are read when the conversation opens and shown under the live tool card, held while the reply runs", async () => {
    bridge.handlers.list_auto_review_markers = () => [];
    bridge.handlers.send_message = (a) => msg(String(a.messageId), "user", String(a.content));
    await mount();
    await waitFor(() =>
      expect(bridge.calls.find((c) => c.cmd === "list_auto_review_markers")?.args).toEqual({ conversationId: "c1" }),
    );
    fireEvent.change(input(), { target: { value: "clean up" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await screen.findByText("Waiting for response");
    emit("tool-call-started", { tool_call_id: "t1", tool_name: "bash", tool_input: '{"command":"rm -r /"}' });
    emit("auto-review-decided", { tool_call_id: "t1", decision_id: "d1", kind: "denied", risk_level: "critical" });
    const run = await screen.findByRole("button", { name: "Run anyway" });
    expect(run).toBeDisabled();
  });
});
