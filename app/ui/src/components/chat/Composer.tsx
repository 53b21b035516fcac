// The message box: text, attachments, prompt history, send, queue and stop.

import { ArrowUp, FileText, Globe, Image as ImageIcon, Paperclip, Square, X } from "lucide-react";
import {
  memo,
  useCallback,
  useEffect,
  useRef,
  useState,
  type ClipboardEvent,
  type DragEvent,
  type KeyboardEvent,
} from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import i18n, { type TranslationKey } from "@/i18n";
import { invoke } from "@/lib/bridge";
import { resolveSelected } from "@/lib/chat/actions";
import { useImagesAvailable, useToolsAvailable } from "@/lib/chat/capabilities";
import { insertAtCaret } from "@/lib/chat/conversationOptions";
import { activeMention, rankMentions, formatSize, DOCUMENT_EXTENSIONS, IMAGE_EXTENSIONS } from "@/lib/chat/attachments";
import { blobSource, pathSource, readAttachments, readMention } from "@/lib/chat/attachmentReader";
import { pickFolderAttachment } from "@/lib/chat/folderAttachment";
import { useComposerTextNotice } from "@/lib/chat/permissionMode";
import { buildSendRequest, type ComposerAttachment } from "@/lib/chat/sendRequest";
import { conversationSendSettings } from "@/lib/chat/sendSettings";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { COMPOSE_SUBMIT_EVENT, COMPOSER_FOCUS_EVENT, type ComposeSubmitDetail } from "@/lib/windowEvents";
import { cn } from "@/lib/utils";
import { useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useMessageStore, useConversationMessages } from "@/stores/messageStore";
import { usePromptHistoryStore } from "@/stores/promptHistoryStore";
import { useModelStore } from "@/stores/modelStore";
import { usePromptStore } from "@/stores/promptStore";
import { FilePreview, type PreviewFile } from "./FilePreview";
import { ImageViewer, type ViewerImage } from "./ImageViewer";
import { MentionPopup, useMentionCandidates } from "./MentionPopup";
import { ModelSelector } from "./ModelSelector";
import { QueuePanel } from "./TurnRows";
import { scrollBus } from "./scrollBus";
import { ConversationOptionsMenu } from "./toolbar/ConversationOptionsMenu";
import { PermissionModeControl } from "./toolbar/PermissionModeControl";
import { SystemPromptBadge } from "./toolbar/SystemPromptBadge";
import { UserPromptDialog } from "./toolbar/UserPromptDialog";
import { WorkingDirectoryControl } from "./toolbar/WorkingDirectoryControl";
import { writeBoxText } from "./boxText";

const NO_IDS: string[] = [];

const t = (key: TranslationKey, opts?: Record<string, unknown>): string =>
  (i18n.t as (k: string, o?: Record<string, unknown>) => string)(key, opts);

/** `height`: the height the user dragged the composer to; the text box takes the room it gives. */
export function Composer({ conversationId, height }: { conversationId: string | null; height?: number | null }) {
  const { t: tr } = useTranslation();
  const [text, setText] = useState("");
  useComposerTextNotice(text !== "");
  const [attachments, setAttachments] = useState<ComposerAttachment[]>([]);
  const [dragDepth, setDragDepth] = useState(0);
  const [webPageOpen, setWebPageOpen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const box = useRef<HTMLTextAreaElement>(null);
  const [caret, setCaret] = useState(0);
  // Every replacement of the box's text from code goes through here (see writeBoxText). The caret
  // is taken in the same render: left to the selection's event, it came in a task of its own after
  // a send and drew the whole composer again just before the reply's first words.
  const replaceText = useCallback((next: string, caretAt?: number) => {
    writeBoxText(box.current, next, caretAt);
    setText(next);
    setCaret(Math.min(Math.max(caretAt ?? next.length, 0), next.length));
  }, []);
  const [mentionIndex, setMentionIndex] = useState(0);
  const [dismissedAt, setDismissedAt] = useState<number | null>(null);
  const workingDirectory = useConversationSettingsStore((s) =>
    conversationId ? (s.settings[conversationId]?.workingDirectory ?? null) : null,
  );
  const mention = activeMention(text, caret);
  const mentionOpen = mention !== null && mention.start !== dismissedAt;
  const candidates = useMentionCandidates(workingDirectory, mentionOpen);
  const mentionResults = mentionOpen && candidates ? rankMentions(candidates, mention.query) : null;
  const historyIndex = useRef(-1);
  const hasSelection = useConversationStore((s) => Boolean(s.selectedModel || s.selectedAssistant));
  const chosenModel = useConversationStore((s) =>
    s.selectedAssistant ? (s.selectedAssistant.model_id ?? null) : (s.selectedModel?.id ?? null),
  );
  const model = useModelStore((s) => s.models.find((m) => m.id === chosenModel) ?? null);
  const providerType = useModelStore(
    (s) => s.providers.find((p) => p.id === model?.provider_id)?.provider_type ?? null,
  );
  const imagesAvailable = useImagesAvailable(providerType, model?.model_id ?? null);
  const toolsAvailable = useToolsAvailable(providerType, model?.model_id ?? null);
  const hasMessages = useConversationMessages(conversationId, (c) => c.messages.length > 0);
  const [userPromptOpen, setUserPromptOpen] = useState(false);
  const [preview, setPreview] = useState<PreviewFile | null>(null);
  const [viewing, setViewing] = useState<{ images: ViewerImage[]; start: number } | null>(null);
  const userPromptCaret = useRef<number | null>(null);
  const enabledServerIds = useConversationSettingsStore((s) =>
    conversationId ? (s.settings[conversationId]?.enabledMcpServerIds ?? NO_IDS) : NO_IDS,
  );
  const busy = useConversationMessages(conversationId, (c) => c.isStreaming || c.isWaitingForAI);
  // A send on its way while no turn runs yet (a draft is saved first) holds the send button. Once
  // the turn runs the stop button stands in its place, so the send's answer clearing the flag
  // redraws nothing here, in the task before the reply's first words.
  const sendWaits = useConversationMessages(conversationId, (c) => c.isSending && !(c.isStreaming || c.isWaitingForAI));

  useEffect(() => {
    void usePromptHistoryStore.getState().ensureLoaded();
  }, []);

  const focusEnd = useCallback(() => {
    const el = box.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);

  useEffect(() => {
    const timer = window.setTimeout(focusEnd, 100);
    return () => window.clearTimeout(timer);
  }, [conversationId, focusEnd]);

  // Text another screen left for the composer (a starter prompt, a library prompt) replaces the box.
  useEffect(() => {
    const take = (pending: string | null) => {
      if (pending === null) return;
      replaceText(pending);
      useConversationStore.getState().setPendingInput(null);
      window.setTimeout(focusEnd, 0);
    };
    const stop = useConversationStore.subscribe((s) => take(s.pendingInput));
    queueMicrotask(() => take(useConversationStore.getState().pendingInput));
    return stop;
  }, [focusEnd, replaceText]);

  useEffect(() => {
    const onFocus = () => focusEnd();
    window.addEventListener(COMPOSER_FOCUS_EVENT, onFocus);
    return () => window.removeEventListener(COMPOSER_FOCUS_EVENT, onFocus);
  }, [focusEnd]);

  const send = useCallback(
    async (content: string, attached: ComposerAttachment[]) => {
      if (!content.trim()) {
        logger.info("Cannot send: empty input");
        return;
      }
      const resolved = resolveSelected();
      if (!resolved) return;
      const request = buildSendRequest(
        content,
        conversationId,
        resolved,
        conversationSendSettings(conversationId),
        usePromptStore.getState().prompts,
        attached,
      );
      replaceText("");
      historyIndex.current = -1;
      setAttachments([]);
      try {
        // The sent message goes to the top in the frame that first shows it, not one frame later
        // when the core has answered (its id is chosen here): a second jump would repaint the
        // transcript while the reply's first words wait. At once, not animated: an animated
        // scroll repaints the transcript in every frame for a third of a second. A queued message
        // is sent, and scrolled to, when the running turn ends.
        await useMessageStore.getState().submitMessage(request, (sent) =>
          scrollBus.post({
            conversationId: sent.conversation_id ?? conversationId ?? "",
            reason: "send",
            messageId: sent.id,
            placement: "top",
          }),
        );
        usePromptHistoryStore.getState().addEntry(content);
      } catch (e) {
        // Nothing the user wrote is lost: the text and attachments go back into the box.
        setText((current) => (current ? `${content}\n\n${current}` : content));
        setAttachments((current) => [...attached, ...current]);
        toast.error(t("messages:failedMessageToSend"), { description: errorMessage(e) });
      }
    },
    [conversationId, replaceText],
  );

  useEffect(() => {
    const onSubmit = (e: Event) => {
      const detail = (e as CustomEvent<ComposeSubmitDetail>).detail;
      if (!detail || detail.conversationId !== conversationId) return;
      if (!text.trim() && attachments.length === 0) {
        replaceText(detail.text);
        void send(detail.text, []);
      } else {
        replaceText(`${text}\n\n${detail.text}`);
        focusEnd();
      }
    };
    window.addEventListener(COMPOSE_SUBMIT_EVENT, onSubmit);
    return () => window.removeEventListener(COMPOSE_SUBMIT_EVENT, onSubmit);
  }, [conversationId, text, attachments, send, focusEnd, replaceText]);

  const stop = () => {
    if (!conversationId) return;
    useMessageStore
      .getState()
      .stopGeneration(conversationId)
      .catch((e) => logger.error("Failed to stop generation:", errorMessage(e)));
  };

  const pickMention = (path: string) => {
    if (!mention) return;
    const inserted = `@${path} `;
    const next = text.slice(0, mention.start) + inserted + text.slice(caret);
    const at = mention.start + inserted.length;
    replaceText(next, at);
    setCaret(at);
    setMentionIndex(0);
    window.setTimeout(() => box.current?.setSelectionRange(at, at), 0);
    void attachMentioned(path);
  };

  const attachMentioned = async (relative: string) => {
    if (!workingDirectory || attachments.some((a) => a.name === relative)) return;
    const read = await readMention(workingDirectory, relative, imagesAvailable);
    if (read) setAttachments((a) => (a.some((x) => x.name === read.name) ? a : [...a, read]));
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (mentionOpen) {
      const count = mentionResults?.length ?? 0;
      if (e.key === "ArrowDown" && count) {
        e.preventDefault();
        setMentionIndex((i) => (i + 1) % count);
        return;
      }
      if (e.key === "ArrowUp" && count) {
        e.preventDefault();
        setMentionIndex((i) => (i - 1 + count) % count);
        return;
      }
      if (((e.key === "Enter" && !e.shiftKey) || e.key === "Tab") && count) {
        e.preventDefault();
        pickMention(mentionResults![Math.min(mentionIndex, count - 1)]);
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        setDismissedAt(mention!.start);
        return;
      }
    }
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      const el = e.currentTarget;
      const start = el.selectionStart;
      const next = `${text.slice(0, start)}\n${text.slice(el.selectionEnd)}`;
      replaceText(next, start + 1);
      window.setTimeout(() => el.setSelectionRange(start + 1, start + 1), 0);
      return;
    }
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      const sending =
        conversationId !== null && useMessageStore.getState().conversationStates[conversationId]?.isSending;
      if (!sending) void send(text, attachments);
      return;
    }
    const history = usePromptHistoryStore.getState().history;
    const browsing = historyIndex.current >= 0;
    if (e.key === "ArrowUp" && !e.shiftKey && !e.altKey && (text === "" || browsing) && history.length) {
      e.preventDefault();
      historyIndex.current = Math.min(historyIndex.current + 1, history.length - 1);
      replaceText(history[historyIndex.current]);
      window.setTimeout(focusEnd, 0);
    } else if (e.key === "ArrowDown" && browsing) {
      e.preventDefault();
      historyIndex.current -= 1;
      replaceText(historyIndex.current >= 0 ? history[historyIndex.current] : "");
      window.setTimeout(focusEnd, 0);
    }
  };

  const addFiles = async (files: File[]) => {
    const read = await readAttachments(
      files.map((f) => blobSource(f)),
      imagesAvailable,
    );
    if (read.length) setAttachments((a) => [...a, ...read]);
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = Array.from(e.clipboardData?.files ?? []);
    if (files.length === 0) return;
    e.preventDefault();
    void addFiles(files);
  };

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragDepth(0);
    const items = Array.from(e.dataTransfer.items ?? []);
    const folders = items
      .map((i) => (i.webkitGetAsEntry?.() ?? null) as { isDirectory?: boolean; name?: string } | null)
      .filter((entry) => entry?.isDirectory);
    if (folders.length) {
      toast.error(t("messages:folderDropUnsupported", { file: folders[0]?.name ?? "" }), {
        description: t("messages:folderDropHint"),
      });
    }
    const folderNames = new Set(folders.map((f) => f?.name));
    void addFiles(Array.from(e.dataTransfer.files).filter((f) => !folderNames.has(f.name)));
  };

  const openFromDialog = async (kind: "file" | "image") => {
    setMenuOpen(false);
    try {
      const picked = await invoke("plugin:dialog|open", {
        options: {
          multiple: true,
          filters: [
            kind === "file"
              ? { name: "Documents", extensions: DOCUMENT_EXTENSIONS }
              : { name: "Images", extensions: IMAGE_EXTENSIONS },
          ],
        },
      });
      const paths = (Array.isArray(picked) ? picked : picked ? [picked] : []) as string[];
      const read = await readAttachments(
        paths.map((path) => pathSource(path)),
        imagesAvailable,
      );
      if (read.length) setAttachments((a) => [...a, ...read]);
    } catch (e) {
      toast.error(t("messages:failedToReadFile", { file: "" }), { description: errorMessage(e) });
    }
  };

  const attachFolder = async () => {
    setMenuOpen(false);
    const folder = await pickFolderAttachment();
    if (folder) setAttachments((a) => [...a, folder]);
  };

  const showStop = busy;
  return (
    <div
      className={cn("shrink-0 px-4 pb-4", height && "flex flex-col")}
      style={height ? { height } : undefined}
      data-composer
    >
      {conversationId && <QueueRow conversationId={conversationId} />}
      <div
        className={cn(
          "composer-surface relative mx-auto w-full max-w-3xl rounded-2xl border bg-background p-2",
          height && "flex min-h-0 flex-1 flex-col",
        )}
        onDragEnter={(e) => {
          e.preventDefault();
          setDragDepth((d) => d + 1);
        }}
        onDragLeave={() => setDragDepth((d) => Math.max(0, d - 1))}
        onDragOver={(e) => e.preventDefault()}
        onDrop={onDrop}
      >
        {dragDepth > 0 && (
          <div className="absolute inset-0 z-10 flex flex-col items-center justify-center rounded-2xl bg-background/90 text-sm">
            <span className="font-medium">{tr("chat:dropFilesHere")}</span>
            <span className="text-xs text-muted-foreground">{tr("chat:documentsOrImages")}</span>
          </div>
        )}
        {attachments.length > 0 && (
          <div className="mb-2 flex flex-wrap gap-1" data-composer-attachments>
            {attachments.map((a) => (
              <span
                key={a.id}
                className="inline-flex items-center gap-1 rounded border px-2 py-0.5 text-xs"
                data-composer-attachment={a.type}
              >
                {a.type === "image" ? (
                  a.base64 ? (
                    <button
                      type="button"
                      aria-label={a.name}
                      onClick={() => {
                        const images = attachments.filter((x) => x.type === "image" && x.base64);
                        setViewing({
                          images: images.map((x) => ({ src: x.base64 as string, name: x.name })),
                          start: images.indexOf(a),
                        });
                      }}
                    >
                      <img src={a.base64} alt="" className="size-5 rounded object-cover" />
                    </button>
                  ) : (
                    <ImageIcon className="size-3" />
                  )
                ) : a.type === "webpage" ? (
                  <Globe className="size-3" />
                ) : (
                  <FileText className="size-3" />
                )}
                {a.type === "file" && (a.content || a.base64) ? (
                  <button
                    type="button"
                    className="max-w-40 truncate hover:underline"
                    onClick={() =>
                      setPreview({
                        name: a.name,
                        mimeType: a.mimeType ?? "text/plain",
                        size: a.size ?? 0,
                        content: a.content,
                        base64: a.base64,
                      })
                    }
                  >
                    {a.name}
                  </button>
                ) : (
                  <span className="max-w-40 truncate">{a.name}</span>
                )}
                {a.size !== undefined && <span className="text-muted-foreground">{formatSize(a.size)}</span>}
                <button
                  type="button"
                  aria-label={tr("common:remove", { defaultValue: "Remove" })}
                  onClick={() => setAttachments((l) => l.filter((x) => x.id !== a.id))}
                >
                  <X className="size-3" />
                </button>
              </span>
            ))}
          </div>
        )}
        {conversationId && <PromptBadge conversationId={conversationId} hasMessages={hasMessages} />}
        {mentionOpen && (
          <MentionPopup root={workingDirectory} results={mentionResults} selected={mentionIndex} onPick={pickMention} />
        )}
        <textarea
          ref={box}
          value={text}
          onChange={(e) => {
            historyIndex.current = -1;
            setText(e.target.value);
            setCaret(e.target.selectionStart);
            setMentionIndex(0);
          }}
          // The selection's events come after every key, the send's included: one that leaves the
          // caret where it is draws nothing (setting the same state still renders the composer once).
          onSelect={(e) => {
            if (e.currentTarget.selectionStart !== caret) setCaret(e.currentTarget.selectionStart);
          }}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          disabled={!hasSelection}
          placeholder={tr("chat:typeMessage")}
          rows={2}
          className={cn(
            "min-h-12 w-full resize-none bg-transparent px-2 py-1 text-sm outline-none",
            height ? "flex-1" : "max-h-60",
          )}
          data-composer-input
        />
        <div className="flex items-center gap-1">
          <div className="relative">
            <button
              type="button"
              aria-label={tr("chat:addToMessage")}
              title={tr("chat:addToMessage")}
              className="rounded-md p-1.5 hover:bg-muted"
              onClick={() => setMenuOpen((v) => !v)}
            >
              <Paperclip className="size-4" />
            </button>
            {menuOpen && (
              <div className="absolute bottom-8 left-0 z-20 w-40 rounded-md border bg-popover p-1 text-sm shadow">
                <button
                  type="button"
                  className="block w-full rounded px-2 py-1 text-left hover:bg-muted"
                  onClick={() => {
                    setMenuOpen(false);
                    userPromptCaret.current = box.current ? box.current.selectionStart : null;
                    setUserPromptOpen(true);
                  }}
                >
                  {tr("chat:userPrompt")}
                </button>
                <div className="my-1 h-px bg-border" role="separator" />
                <button
                  type="button"
                  className="block w-full rounded px-2 py-1 text-left hover:bg-muted"
                  onClick={() => {
                    setMenuOpen(false);
                    setWebPageOpen(true);
                  }}
                >
                  {tr("chat:attachWebPage")}
                </button>
                <button
                  type="button"
                  className="block w-full rounded px-2 py-1 text-left hover:bg-muted"
                  onClick={() => void openFromDialog("file")}
                >
                  {tr("chat:attachFile")}
                </button>
                <button
                  type="button"
                  className="block w-full rounded px-2 py-1 text-left hover:bg-muted"
                  onClick={() => void attachFolder()}
                >
                  {tr("chat:attachFolder")}
                </button>
                <button
                  type="button"
                  disabled={!imagesAvailable}
                  title={imagesAvailable ? undefined : tr("chat:imageUnsupportedByModel")}
                  className="block w-full rounded px-2 py-1 text-left hover:bg-muted disabled:opacity-50"
                  onClick={() => void openFromDialog("image")}
                >
                  {tr("chat:attachImage")}
                </button>
              </div>
            )}
          </div>
          <ConversationControls
            conversationId={conversationId}
            hasMessages={hasMessages}
            toolsSupported={toolsAvailable}
          />
          <div className="flex-1" />
          {showStop ? (
            <button
              type="button"
              aria-label={tr("chat:stopGenerating")}
              title={tr("chat:stopGenerating")}
              onClick={stop}
              className="rounded-full bg-primary p-1.5 text-primary-foreground"
              data-stop-button
            >
              <Square className="size-4" />
            </button>
          ) : (
            <button
              type="button"
              aria-label={tr("chat:sendMessage")}
              title={tr("chat:sendMessage")}
              disabled={!text.trim() || !hasSelection || sendWaits}
              onClick={() => void send(text, attachments)}
              className="rounded-full bg-primary p-1.5 text-primary-foreground disabled:opacity-40"
              data-send-button
            >
              <ArrowUp className="size-4" />
            </button>
          )}
        </div>
      </div>
      {preview && <FilePreview file={preview} onClose={() => setPreview(null)} />}
      {viewing && <ImageViewer images={viewing.images} start={viewing.start} onClose={() => setViewing(null)} />}
      {userPromptOpen && (
        <UserPromptDialog
          mcpServerIds={enabledServerIds}
          onClose={() => setUserPromptOpen(false)}
          onInsert={(inserted) => {
            const next = insertAtCaret(text, userPromptCaret.current, inserted);
            replaceText(next.text, next.caret);
            setCaret(next.caret);
            window.setTimeout(() => {
              box.current?.focus();
              box.current?.setSelectionRange(next.caret, next.caret);
            }, 0);
          }}
        />
      )}
      {webPageOpen && (
        <WebPageDialog
          existing={attachments.filter((a) => a.type === "webpage").map((a) => a.name)}
          onClose={() => setWebPageOpen(false)}
          onAdd={(url) =>
            setAttachments((a) => [...a, { id: `webpage-${Date.now()}-${a.length}`, type: "webpage", name: url }])
          }
        />
      )}
    </div>
  );
}

// The box's neighbours read their own stores; drawn again only when their own inputs change, not
// at every keystroke or send that redraws the box (the model menu and the option menus are the
// larger part of a composer render).
const QueueRow = memo(QueuePanel);
const PromptBadge = memo(SystemPromptBadge);
const ConversationControls = memo(function ConversationControls({
  conversationId,
  hasMessages,
  toolsSupported,
}: {
  conversationId: string | null;
  hasMessages: boolean;
  toolsSupported: boolean;
}) {
  return (
    <>
      {conversationId && (
        <>
          <ConversationOptionsMenu
            conversationId={conversationId}
            hasMessages={hasMessages}
            toolsSupported={toolsSupported}
          />
          <WorkingDirectoryControl conversationId={conversationId} />
          <PermissionModeControl conversationId={conversationId} />
        </>
      )}
      <ModelSelector />
    </>
  );
});

const EXAMPLE_URL = "https://example.com/article";

function WebPageDialog({
  existing,
  onClose,
  onAdd,
}: {
  existing: string[];
  onClose: () => void;
  onAdd: (url: string) => void;
}) {
  const { t: tr } = useTranslation();
  const [url, setUrl] = useState("");
  const [error, setError] = useState<string | null>(null);
  const submit = () => {
    const v = url.trim();
    if (!v) return setError(tr("chat:webPage.enterUrl"));
    if (!/^https?:\/\/\S+$/i.test(v)) return setError(`${tr("chat:webPage.invalidUrl")} (${EXAMPLE_URL})`);
    if (existing.includes(v)) return setError(tr("chat:webPage.duplicate"));
    onAdd(v);
    onClose();
  };
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40"
      role="dialog"
      aria-label={tr("chat:webPage.title")}
    >
      <div className="w-96 rounded-lg border bg-popover p-4 text-sm shadow-lg">
        <p className="font-semibold">{tr("chat:webPage.title")}</p>
        <p className="mb-2 text-xs text-muted-foreground">{tr("chat:webPage.description")}</p>
        <input
          autoFocus
          value={url}
          placeholder={EXAMPLE_URL}
          onChange={(e) => setUrl(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && submit()}
          className="w-full rounded border px-2 py-1"
        />
        {error && <p className="mt-1 text-xs text-destructive">{error}</p>}
        <div className="mt-3 flex justify-end gap-2">
          <button type="button" className="rounded border px-3 py-1" onClick={onClose}>
            {tr("chat:webPage.cancel")}
          </button>
          <button type="button" className="rounded bg-primary px-3 py-1 text-primary-foreground" onClick={submit}>
            {tr("chat:webPage.add")}
          </button>
        </div>
      </div>
    </div>
  );
}
