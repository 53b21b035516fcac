import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Message } from "@/lib/contract.gen";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { Toaster } from "@/components/ui/toaster";
import { TooltipProvider } from "@/components/ui/tooltip";
import { defaultSettings, useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useModelStore } from "@/stores/modelStore";
import { usePromptHistoryStore } from "@/stores/promptHistoryStore";
import { useMessageStore } from "@/stores/messageStore";
import { Composer } from "./Composer";

// The composer's own renders: it asks once per render whether the model takes images.
const composerRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("@/lib/chat/capabilities", async (importOriginal) => {
  const real = await importOriginal<typeof import("@/lib/chat/capabilities")>();
  return {
    ...real,
    useImagesAvailable: (...args: Parameters<typeof real.useImagesAvailable>) => {
      composerRenders.count++;
      return real.useImagesAvailable(...args);
    },
  };
});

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
const DOCX = "UEsDBBQABgAIAAAAIQ==";
const PDF = "JVBERi0xLjcK";
const PDF_TEXT = "Minutes of the meeting: the budget was approved and the move is set for May.";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge({
    get_prompt_history: () => [],
    add_prompt_history_entry: () => null,
    "plugin:dialog|open": () => ["/home/me/report.docx", "/home/me/minutes.pdf"],
    get_path_file_size: () => 4096,
    read_file_as_base64: (a) => (String(a.path).endsWith(".pdf") ? PDF : DOCX),
    read_text_file_from_path: (a) =>
      Promise.reject(`Failed to read file ${a.path}: stream did not contain valid UTF-8`),
    extract_pdf_text_from_path: () => PDF_TEXT,
    list_mention_candidates: () => ["docs/plan.xlsx"],
    send_message: (a) =>
      ({
        id: String(a.messageId),
        conversation_id: "c1",
        sender_type: "user",
        content: String(a.content),
        created_at: "",
      }) satisfies Message,
  });
  useModelStore.setState({ models: [MODEL], providers: [PROVIDER] });
  useConversationStore.setState({
    currentConversation: { id: "c1", title: "t", created_at: "", updated_at: "" },
    selectedModel: MODEL,
  });
});
afterEach(() => removeFakeBridge());

const input = () => screen.getByPlaceholderText("Ask anything...") as HTMLTextAreaElement;
const sent = () => bridge.calls.find((c) => c.cmd === "send_message")?.args;

function mount() {
  render(
    <TooltipProvider>
      <Composer conversationId="c1" />
      <Toaster />
    </TooltipProvider>,
  );
}

describe("the composer while a send is on its way", () => {
  it("takes no second Enter until the core has the message, and is not drawn again for the core's answer", async () => {
    let answer!: (m: Message) => void;
    bridge.handlers.send_message = () => new Promise<Message>((resolve) => (answer = resolve));
    mount();
    fireEvent.change(input(), { target: { value: "first" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await waitFor(() => expect(bridge.calls.filter((c) => c.cmd === "send_message")).toHaveLength(1));
    expect(useMessageStore.getState().conversationStates.c1).toMatchObject({ isSending: true, isStreaming: true });
    fireEvent.change(input(), { target: { value: "second" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    expect(input().value).toBe("second");
    expect(useMessageStore.getState().conversationStates.c1.pendingMessages).toEqual([]);

    // The turn runs: its stop button stands where the send button was, and the answer changes
    // nothing the composer shows.
    const before = composerRenders.count;
    await act(async () => {
      answer({
        id: String(sent()?.messageId),
        conversation_id: "c1",
        sender_type: "user",
        content: "first",
        created_at: "",
      });
    });
    expect(useMessageStore.getState().conversationStates.c1.isSending).toBe(false);
    expect(composerRenders.count).toBe(before);
    // The next Enter is taken again, queued behind the running turn.
    fireEvent.keyDown(input(), { key: "Enter" });
    await waitFor(() =>
      expect(useMessageStore.getState().conversationStates.c1.pendingMessages.map((m) => m.content)).toEqual([
        "second",
      ]),
    );
  });

  it("is drawn once for a send: the selection's events after the key find the caret in place", async () => {
    mount();
    const box = input();
    box.focus();
    fireEvent.change(box, { target: { value: "first" } });
    fireEvent.keyUp(box, { key: "t" });
    await act(async () => {});
    const before = composerRenders.count;
    fireEvent.keyDown(box, { key: "Enter" });
    fireEvent(document, new Event("selectionchange"));
    fireEvent.keyUp(box, { key: "Enter" });
    await waitFor(() => expect(sent()).toBeDefined());
    expect(box.value).toBe("");
    expect(box.selectionStart).toBe(0);
    expect(composerRenders.count - before).toBe(1);
  });
});

describe("the composer's attachments", () => {
  it("sends Word files and PDFs picked in the File dialog as their bytes, a PDF with its text", async () => {
    mount();
    fireEvent.click(screen.getByLabelText("Add files, images, or a prompt"));
    fireEvent.click(screen.getByText("File"));
    await screen.findByText("minutes.pdf");
    fireEvent.change(input(), { target: { value: "Summarise these" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await waitFor(() => expect(sent()).toBeDefined());
    expect(sent()?.files).toEqual([
      {
        name: "report.docx",
        content: "",
        base64: DOCX,
        mimeType: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      },
      { name: "minutes.pdf", content: PDF_TEXT, base64: PDF, mimeType: "application/pdf" },
    ]);
    expect(bridge.commands()).not.toContain("read_text_file_from_path");
  });

  it("attaches a mentioned spreadsheet from the working directory by its bytes", async () => {
    useConversationSettingsStore.setState({
      settings: { c1: { ...defaultSettings("c1"), workingDirectory: "/w" } },
    });
    mount();
    fireEvent.change(input(), { target: { value: "@plan", selectionStart: 5 } });
    await screen.findByText("docs/plan.xlsx");
    fireEvent.keyDown(input(), { key: "Enter" });
    await screen.findByText("4.0 KB");
    expect(bridge.calls.find((c) => c.cmd === "read_file_as_base64")?.args).toEqual({ path: "/w/docs/plan.xlsx" });
    expect(bridge.commands()).not.toContain("read_text_file_from_path");
  });

  it("opens the viewer over every attached image from an image's thumbnail", async () => {
    const dataUrl = (n: number) => `data:image/png;base64,${btoa(`png ${n}`)}`;
    // The core fits each image; small ones come back as they were given.
    bridge.handlers["plugin:dialog|open"] = () => ["/p/one.png", "/p/two.png"];
    bridge.handlers.read_file_as_base64 = (a) => btoa(`png ${String(a.path).includes("two") ? 2 : 1}`);
    bridge.handlers.fit_composer_image = (a) => ({ base64: a.base64, mimeType: a.mimeType, width: 8, height: 8 });
    mount();
    fireEvent.click(screen.getByLabelText("Add files, images, or a prompt"));
    fireEvent.click(screen.getByText("Image"));
    fireEvent.click(await screen.findByRole("button", { name: "two.png" }));
    await screen.findByText("Image 2 of 2");
    expect((screen.getByRole("dialog", { name: "two.png" }).querySelector("img") as HTMLImageElement).src).toBe(
      dataUrl(2),
    );
  });
});

describe("the composer's text replaced from code", () => {
  // The window repaints whole when a focused box's text is replaced with the document's selection
  // still inside it; each replacement must lift the selection first and keep the box focused.
  function watchWrites(box: HTMLTextAreaElement) {
    const writes: { value: string; selectionLifted: boolean; focused: boolean }[] = [];
    const native = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!;
    Object.defineProperty(box, "value", {
      configurable: true,
      get() {
        return native.get!.call(this);
      },
      set(v: string) {
        writes.push({
          value: v,
          selectionLifted: (document.getSelection()?.rangeCount ?? 0) === 0,
          focused: document.activeElement === box,
        });
        native.set!.call(this, v);
      },
    });
    return writes;
  }
  function selectionInside(box: HTMLTextAreaElement) {
    box.focus();
    const range = document.createRange();
    range.selectNodeContents(box);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
  }

  it.each([
    { what: "the send empties the box", before: "Hello there", key: "Enter", after: "" },
    { what: "arrow up brings back the last prompt", before: "", key: "ArrowUp", after: "earlier question" },
  ])("$what with the selection lifted, the box keeping the focus", async ({ before, key, after }) => {
    usePromptHistoryStore.setState({ history: ["earlier question"], isLoaded: true });
    mount();
    fireEvent.change(input(), { target: { value: before } });
    const box = input();
    const writes = watchWrites(box);
    selectionInside(box);
    fireEvent.keyDown(box, { key });
    await waitFor(() => expect(box.value).toBe(after));
    expect(writes.filter((w) => w.value === after)).not.toHaveLength(0);
    for (const w of writes) expect(w).toEqual({ value: after, selectionLifted: true, focused: true });
    expect(document.activeElement).toBe(box);
    expect(box.selectionStart).toBe(after.length);
  });
});
