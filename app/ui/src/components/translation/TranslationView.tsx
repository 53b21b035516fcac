// The translator: a source pane and a target pane, a bar of target-language buttons and a header
// with the model, the history and the language settings. Everything it does goes through the
// translation store, which outlives the view (a translation keeps running when the user leaves).

import { Check, ChevronUp, Copy, FileUp, Languages, Loader2, RotateCcw, Settings2, Square, X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { MarkdownView } from "@/components/chat/MarkdownView";
import { Button } from "@/components/ui/button";
import { toastError } from "@/lib/errors";
import { isMacLike } from "@/lib/shortcuts";
import { AUTO, LANGUAGES } from "@/lib/translation";
import { cn } from "@/lib/utils";
import { useTranslationHistoryStore } from "@/stores/translationHistoryStore";
import {
  alternateSlot,
  effectiveSource,
  mainSlot,
  slotLanguage,
  useTranslationStore,
  type Slot,
} from "@/stores/translationStore";
import { HistoryPopover } from "./HistoryPopover";
import { LanguageMenu, LanguageSettings, ModelPicker, useLanguageName } from "./pickers";

export const DETECT_DELAY_MS = 300;
export const LONG_INPUT_CHARS = 20_000;
const COPIED_MS = 1500;
const FOLLOW_SLACK_PX = 4;

const store = useTranslationStore.getState;

async function copyText(text: string, t: (k: "common:copied" | "common:error") => string) {
  try {
    await navigator.clipboard.writeText(text);
    toast.success(t("common:copied"));
    return true;
  } catch (e) {
    toastError(t("common:error"), e);
    return false;
  }
}

export function TranslationView() {
  const { t } = useTranslation();
  const name = useLanguageName();
  const s = useTranslationStore();
  const [modelOpen, setModelOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [importing, setImporting] = useState(false);
  const mac = isMacLike();

  useEffect(() => {
    void store().loadLanguages();
    void store().restoreModel();
    void useTranslationHistoryStore.getState().ensureLoaded();
  }, []);

  useEffect(() => {
    const timer = window.setTimeout(() => void store().detectInputLanguage(), DETECT_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [s.inputText]);

  const canStart = s.inputText.trim() !== "" && s.selectedModel !== null && !importing && !s.isTranslating;
  const main = mainSlot(s);
  const alt = alternateSlot(s);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const st = store();
      if (e.key === "Escape" && st.isTranslating) {
        e.preventDefault();
        void st.stopTranslation();
      } else if ((e.ctrlKey || e.metaKey) && e.shiftKey && e.key.toLowerCase() === "c" && st.outputText) {
        e.preventDefault();
        void copyText(st.outputText, t);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [t]);

  const onSourceKey = (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (e.nativeEvent.isComposing || e.keyCode === 229 || e.key !== "Enter") return;
    if (e.shiftKey) return; // the text area's own line break
    e.preventDefault();
    if (e.ctrlKey || e.metaKey) {
      const area = e.currentTarget;
      const { selectionStart: from, selectionEnd: to, value } = area;
      store().setInputText(value.slice(0, from) + "\n" + value.slice(to));
      requestAnimationFrame(() => area.setSelectionRange(from + 1, from + 1));
      return;
    }
    const slot = e.altKey ? alt : main;
    if (slot && canStart) void store().translateToSlot(slot);
  };

  const fileRef = useRef<HTMLInputElement>(null);
  const importMarkdown = async (file: File | undefined) => {
    if (!file) return;
    setImporting(true);
    try {
      store().setInputText(await file.text());
    } catch {
      toast.error(t("sidebar:markdownImportError"));
    } finally {
      setImporting(false);
      if (fileRef.current) fileRef.current.value = "";
    }
  };

  const chars = Array.from(s.inputText).length;
  const long = chars > LONG_INPUT_CHARS;
  const source = effectiveSource(s);
  const detected = s.sourceLanguage === AUTO && source ? source : null;
  const shortcutFor = (slot: Slot) =>
    slot === main
      ? { key: "Enter", hint: "↵" }
      : slot === alt
        ? mac
          ? { key: "Option+Enter", hint: "⌥↵" }
          : { key: "Alt+Enter", hint: "Alt+↵" }
        : null;

  const targetButton = (slot: Slot, extra?: React.ReactNode) => {
    const lang = slotLanguage(s, slot);
    if (!lang) return null;
    if (s.isTranslating && s.activeTargetLanguage === lang) {
      return (
        <Button
          key={slot}
          variant="destructive"
          size="sm"
          aria-label={`${t("sidebar:stopTranslation")} (Escape)`}
          onClick={() => void store().stopTranslation()}
          data-stop-translation
        >
          <Square className="size-3.5" />
          {t("sidebar:stopTranslation")}
        </Button>
      );
    }
    const shortcut = shortcutFor(slot);
    return (
      <div key={slot} className="flex items-center">
        <Button
          variant={slot === main ? "default" : "outline"}
          size="sm"
          disabled={!canStart}
          aria-label={
            shortcut
              ? t("sidebar:translateToWithShortcut", { language: name(lang), shortcut: shortcut.key })
              : t("sidebar:translateTo", { language: name(lang) })
          }
          onClick={() => void store().translateToSlot(slot)}
          data-target-slot={slot}
          data-target-language={lang}
        >
          <span className="hidden sm:inline">{t("sidebar:translateTo", { language: name(lang) })}</span>
          <span className="sm:hidden">{lang.toUpperCase()}</span>
          {shortcut && <kbd className="ml-1 font-mono text-[10px] opacity-70">{shortcut.hint}</kbd>}
        </Button>
        {extra}
      </div>
    );
  };

  const moreLanguages = (
    <LanguageMenu
      trigger={
        <Button variant="ghost" size="icon" aria-label={t("sidebar:moreLanguages")} disabled={s.isTranslating}>
          <ChevronUp className="size-4" />
        </Button>
      }
      recent={s.recentLanguages}
      exclude={[s.primaryLanguage, s.secondaryLanguage]}
      onChoose={(c) => void store().translateToOther(c)}
      footer={
        <button
          type="button"
          className="mt-1 w-full rounded-sm border-t px-2 py-1.5 text-left text-xs hover:bg-accent"
          onClick={() => setSettingsOpen(true)}
        >
          {t("sidebar:languageSettingsMenu")}
        </button>
      }
    />
  );

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3 p-4" data-translation-view>
      <header className="flex items-center gap-2">
        <h2 className="hidden text-lg font-semibold md:block">{t("sidebar:translation")}</h2>
        <div className="ml-auto flex items-center gap-1">
          <ModelPicker open={modelOpen} onOpenChange={setModelOpen} disabled={s.isTranslating} />
          <HistoryPopover disabled={s.isTranslating} />
          <LanguageSettings
            open={settingsOpen}
            onOpenChange={setSettingsOpen}
            trigger={
              <Button variant="ghost" size="icon" aria-label={t("sidebar:languageSettings")} disabled={s.isTranslating}>
                <Settings2 className="size-4" />
              </Button>
            }
          />
        </div>
      </header>

      <div className="grid min-h-0 flex-1 grid-rows-2 gap-3 md:grid-cols-2 md:grid-rows-1">
        <Pane
          label={t("sidebar:sourceLanguage")}
          toolbar={
            <>
              <select
                value={s.sourceLanguage}
                onChange={(e) => store().setSourceLanguage(e.target.value)}
                aria-label={t("sidebar:sourceLanguage")}
                className="h-7 rounded-md border border-input bg-background px-1 text-xs"
                data-source-language
              >
                <option value={AUTO}>
                  {detected ? t("sidebar:detectedLanguage", { language: name(detected) }) : t("sidebar:autoDetect")}
                </option>
                {LANGUAGES.map((l) => (
                  <option key={l.code} value={l.code}>
                    {name(l.code)}
                  </option>
                ))}
              </select>
              <span className="sr-only" aria-live="polite">
                {detected ? t("sidebar:detectedLanguage", { language: name(detected) }) : ""}
              </span>
            </>
          }
          text={s.inputText}
          raw={
            <textarea
              value={s.inputText}
              onChange={(e) => store().setInputText(e.target.value)}
              onKeyDown={onSourceKey}
              placeholder={t("sidebar:translationInputPlaceholder")}
              aria-label={t("sidebar:sourceLanguage")}
              className="h-full w-full resize-none bg-transparent p-3 text-sm outline-none"
              data-translation-input
            />
          }
          placeholder={t("sidebar:translationInputPlaceholder")}
          footer={
            <>
              <span className={cn("text-xs text-muted-foreground", long && "text-amber-600")} data-character-count>
                {t("sidebar:characterCount", { count: chars })}
              </span>
              {long && <span className="text-xs text-amber-600">{t("sidebar:longInputHint")}</span>}
              <div className="ml-auto flex gap-1">
                <input
                  ref={fileRef}
                  type="file"
                  accept=".md,.markdown,text/markdown"
                  className="hidden"
                  onChange={(e) => void importMarkdown(e.target.files?.[0])}
                  data-markdown-file
                />
                <Button
                  variant="ghost"
                  size="sm"
                  disabled={importing || s.isTranslating}
                  onClick={() => fileRef.current?.click()}
                >
                  <FileUp className="size-4" />
                  {t("sidebar:importMarkdown")}
                </Button>
                <Button
                  variant="ghost"
                  size="sm"
                  disabled={s.isTranslating || (!s.inputText && !s.outputText)}
                  onClick={() => store().clear()}
                >
                  {t("common:clear")}
                </Button>
              </div>
            </>
          }
        />
        <OutputPane canStart={canStart} />
      </div>

      <div className="flex flex-wrap items-center gap-2" data-target-bar>
        {targetButton("primary")}
        {s.secondaryLanguage ? (
          targetButton("secondary", moreLanguages)
        ) : (
          <div className="flex items-center">
            <LanguageMenu
              trigger={
                <Button variant="outline" size="sm" disabled={s.isTranslating}>
                  <Languages className="size-4" />
                  {t("sidebar:chooseLanguage")}
                </Button>
              }
              title={t("sidebar:chooseSecondaryLanguage")}
              exclude={[s.primaryLanguage]}
              onChoose={(c) => {
                store().setSecondaryLanguage(c);
                const st = store();
                if (st.inputText.trim() && st.selectedModel && !st.isTranslating && !importing) {
                  void st.translateToSlot("secondary");
                }
              }}
            />
            {moreLanguages}
          </div>
        )}
        {s.otherLanguage &&
          targetButton(
            "other",
            <Button
              variant="ghost"
              size="icon"
              aria-label={t("sidebar:removeLanguageButton", { language: name(s.otherLanguage) })}
              onClick={() => store().closeOtherLanguage()}
              disabled={s.isTranslating}
            >
              <X className="size-3.5" />
            </Button>,
          )}
      </div>

      <div className="flex min-h-5 flex-wrap items-center gap-2 text-xs text-muted-foreground">
        {!s.selectedModel && (
          <button type="button" className="underline" onClick={() => setModelOpen(true)}>
            {t("sidebar:selectModelToTranslate")}
          </button>
        )}
        {s.primarySuggestion && !s.isTranslating && (
          <span data-primary-suggestion>
            {t("sidebar:primarySuggestion", { language: name(s.primarySuggestion) })}{" "}
            <button type="button" className="underline" onClick={() => store().acceptPrimarySuggestion()}>
              {t("sidebar:makePrimary")}
            </button>
            {" · "}
            <button type="button" className="underline" onClick={() => store().dismissPrimarySuggestion()}>
              {t("sidebar:notNow")}
            </button>
          </span>
        )}
        {s.languagesLoaded && !s.languagesSetByUser && !s.defaultsHintDismissed && (
          <span>
            {t("sidebar:translationDefaultsHint")}
            {" · "}
            <button
              type="button"
              className="underline"
              onClick={() => {
                store().dismissDefaultsHint();
                setSettingsOpen(true);
              }}
            >
              {t("sidebar:changeLanguages")}
            </button>
          </span>
        )}
      </div>
    </div>
  );
}

function OutputPane({ canStart }: { canStart: boolean }) {
  const { t } = useTranslation();
  const name = useLanguageName();
  const output = useTranslationStore((s) => s.outputText);
  const isTranslating = useTranslationStore((s) => s.isTranslating);
  const error = useTranslationStore((s) => s.error);
  const attempt = useTranslationStore((s) => s.lastAttempt);
  const canContinue = useTranslationStore((s) => s.canContinue);
  const [copied, setCopied] = useState(false);
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const following = useRef(true);

  // Follow the stream while the user stays at the bottom.
  useEffect(() => {
    const area = areaRef.current;
    if (!output) following.current = true;
    if (area && following.current) area.scrollTop = area.scrollHeight;
  }, [output]);

  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), COPIED_MS);
    return () => window.clearTimeout(timer);
  }, [copied]);

  const direction = attempt
    ? t("sidebar:translationDirection", {
        source: attempt.source === AUTO ? t("sidebar:autoDetect") : name(attempt.source),
        target: name(attempt.target),
      })
    : t("sidebar:targetLanguage");

  return (
    <Pane
      label={t("sidebar:targetLanguage")}
      busy={isTranslating}
      toolbar={
        <>
          <span className="truncate text-xs text-muted-foreground" data-translation-direction>
            {direction}
          </span>
          {isTranslating ? (
            <span className="flex items-center gap-1 text-xs text-muted-foreground" role="status">
              <Loader2 className="size-3.5 animate-spin" />
              {t("sidebar:translating")}
            </span>
          ) : (
            attempt && (
              <Button variant="ghost" size="sm" disabled={!canStart} onClick={() => void store().retranslate()}>
                <RotateCcw className="size-3.5" />
                {t("sidebar:retranslate")}
              </Button>
            )
          )}
        </>
      }
      text={output}
      placeholder={t("sidebar:translationOutputPlaceholder")}
      raw={
        <textarea
          ref={areaRef}
          readOnly
          value={output}
          placeholder={t("sidebar:translationOutputPlaceholder")}
          aria-label={t("sidebar:targetLanguage")}
          className="h-full w-full resize-none bg-transparent p-3 text-sm outline-none"
          onWheel={(e) => {
            if (e.deltaY < 0) following.current = false;
          }}
          onKeyDown={(e) => {
            if (["ArrowUp", "PageUp", "Home"].includes(e.key)) following.current = false;
          }}
          onScroll={(e) => {
            const a = e.currentTarget;
            if (a.scrollHeight - a.scrollTop - a.clientHeight <= FOLLOW_SLACK_PX) following.current = true;
          }}
          data-translation-output
        />
      }
      notice={
        error && (
          <div className="flex items-center gap-2 border-t px-3 py-2 text-xs text-destructive" data-translation-error>
            <span className="min-w-0 flex-1 break-words">{error}</span>
            {attempt && (
              <Button variant="outline" size="sm" onClick={() => void store().retranslate()}>
                {t("common:retry")}
              </Button>
            )}
          </div>
        )
      }
      footer={
        <div className="ml-auto flex gap-1">
          <Button
            variant="ghost"
            size="sm"
            disabled={!output || isTranslating}
            onClick={() => store().moveOutputToInput()}
          >
            {t("sidebar:useAsInput")}
          </Button>
          {canContinue && !isTranslating && (
            <Button variant="ghost" size="sm" onClick={() => void store().continueInConversation()}>
              {t("sidebar:continueInConversation")}
            </Button>
          )}
          <Button
            variant="ghost"
            size="sm"
            disabled={!output}
            onClick={() => void copyText(output, t).then((ok) => ok && setCopied(true))}
          >
            {copied ? <Check className="size-3.5" /> : <Copy className="size-3.5" />}
            {copied ? t("common:copied") : t("common:copy")}
          </Button>
        </div>
      }
    />
  );
}

function Pane({
  label,
  busy,
  toolbar,
  raw,
  text,
  placeholder,
  notice,
  footer,
}: {
  label: string;
  busy?: boolean;
  toolbar: React.ReactNode;
  raw: React.ReactNode;
  text: string;
  placeholder: string;
  notice?: React.ReactNode;
  footer: React.ReactNode;
}) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<"raw" | "preview">("raw");
  return (
    <section
      aria-label={label}
      aria-busy={busy || undefined}
      className="flex min-h-0 flex-col overflow-hidden rounded-lg border bg-background"
    >
      <div className="flex items-center gap-2 border-b px-3 py-1.5">
        {toolbar}
        <div role="tablist" aria-label={t("sidebar:markdownView", { pane: label })} className="ml-auto flex gap-1">
          {(["raw", "preview"] as const).map((k) => (
            <button
              key={k}
              type="button"
              role="tab"
              aria-selected={tab === k}
              onClick={() => setTab(k)}
              className={cn(
                "rounded px-2 py-0.5 text-xs text-muted-foreground",
                tab === k && "bg-muted text-foreground",
              )}
            >
              {k === "raw" ? t("sidebar:markdownRaw") : t("sidebar:markdownPreview")}
            </button>
          ))}
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        {tab === "raw" ? (
          raw
        ) : text ? (
          <MarkdownView content={text} className="p-3" />
        ) : (
          <p className="p-3 text-sm text-muted-foreground">{placeholder}</p>
        )}
      </div>
      {notice}
      <div className="flex flex-wrap items-center gap-2 border-t px-3 py-1.5">{footer}</div>
    </section>
  );
}
