import { useEffect, useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { loadMarkdownView } from "@/components/chat/MarkdownView";
import { preloadSectionScreens } from "@/components/layout/sectionScreens";
import { AppLayout, preloadLayoutDialogs } from "@/components/layout/AppLayout";
import { MorphSpinner } from "@/components/ui/morph-spinner";
import { Toaster } from "@/components/ui/toaster";
import { TooltipProvider } from "@/components/ui/tooltip";
import { useAppInit } from "@/hooks/useAppInit";
import { useChatEvents } from "@/hooks/useChatEvents";
import { listen } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { useConversationStore } from "@/stores/conversationStore";
import { useSyncStore } from "@/stores/syncStore";
import { useUpdaterStore } from "@/stores/updaterStore";

const UPDATE_CHECK_DELAY_MS = 5000;
const UPDATE_TOAST_MS = 10_000;
// Long enough for the ready layout's first frames to be painted before the code fetched after it is
// compiled.
const PRELOAD_DELAY_MS = 300;

/** Effects the root runs from its first mount, while loading too. */
function useRootEffects() {
  const { t } = useTranslation();

  useEffect(() => {
    void useSyncStore.getState().load();
  }, []);

  // What the check of the store after the start found: it stays until the user closes it.
  useEffect(() => {
    const unlisten = listen("store-check", (e) => toast.warning(e.payload, { duration: Infinity, closeButton: true }));
    return () => void unlisten.then((stop) => stop());
  }, []);

  useEffect(() => {
    const timer = window.setTimeout(() => void useUpdaterStore.getState().runStartupCheck(), UPDATE_CHECK_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, []);

  // A file dropped outside a drop zone must never navigate the web view.
  useEffect(() => {
    const prevent = (e: DragEvent) => e.preventDefault();
    document.addEventListener("dragover", prevent);
    document.addEventListener("drop", prevent);
    return () => {
      document.removeEventListener("dragover", prevent);
      document.removeEventListener("drop", prevent);
    };
  }, []);

  const update = useUpdaterStore((s) => s.update);
  const status = useUpdaterStore((s) => s.status);
  const announced = useRef<string | null>(null);
  useEffect(() => {
    if (!update || announced.current === update.version) return;
    announced.current = update.version;
    toast(t("settings:updateAvailableToast", { version: update.version }), {
      duration: UPDATE_TOAST_MS,
      action: {
        label: t("settings:updateDownloadButton"),
        onClick: () => void useUpdaterStore.getState().downloadUpdate(),
      },
    });
  }, [update, t]);

  useEffect(() => {
    if (status !== "ready") return;
    toast(t("settings:updateReadyToast"), {
      duration: UPDATE_TOAST_MS,
      action: {
        label: t("settings:updateReadyButton"),
        onClick: () => void useUpdaterStore.getState().installAndRestart(),
      },
    });
  }, [status, t]);
}

/**
 * Logs once how long after navigation start the ready layout was first committed to the page, the
 * start-up figure that counts for the user (the start-up benchmark reads it from the log).
 */
function useReadyLayoutReport(ready: boolean) {
  const reported = useRef(false);
  useLayoutEffect(() => {
    if (!ready || reported.current) return;
    reported.current = true;
    logger.info(`Ready layout after ${Math.round(performance.now())} ms`);
  }, [ready]);
}

/**
 * Fetches the Markdown renderer, the other sections' screens and the settings dialogs once the ready
 * layout is on the screen, so that the first reply, section or dialog opened is drawn at once; a view
 * that needs its code sooner fetches it itself.
 */
function usePreloadAfterReady(ready: boolean) {
  useEffect(() => {
    if (!ready) return;
    const timer = window.setTimeout(() => {
      void loadMarkdownView();
      void preloadSectionScreens();
      void preloadLayoutDialogs();
    }, PRELOAD_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [ready]);
}

/**
 * Reads the rest of the conversation list once the ready layout is on the screen: the start listed
 * only its head, and the whole list's answer would have held the page's thread before the layout.
 */
function useRestOfListAfterReady(ready: boolean) {
  useEffect(() => {
    if (ready) void useConversationStore.getState().loadRemainingConversations();
  }, [ready]);
}

export function App() {
  const { t } = useTranslation();
  const { isInitialized, error, keychainAvailable } = useAppInit();
  useRootEffects();
  useChatEvents();
  useReadyLayoutReport(isInitialized && !error);
  usePreloadAfterReady(isInitialized && !error);
  useRestOfListAfterReady(isInitialized && !error);

  let body;
  if (!isInitialized) {
    body = (
      <div className="flex h-screen flex-col items-center justify-center gap-3">
        <MorphSpinner size={16} />
        <p className="text-sm text-muted-foreground">{t("loading")}</p>
      </div>
    );
  } else if (error) {
    body = (
      <div className="flex h-screen flex-col items-center justify-center gap-2 p-6 text-center">
        <p className="font-medium text-destructive">{t("failedToInitialize")}</p>
        <p className="text-sm text-muted-foreground">{error}</p>
      </div>
    );
  } else {
    body = <AppLayout keychainAvailable={keychainAvailable} />;
  }

  return (
    <TooltipProvider delayDuration={300}>
      <div data-app-state={isInitialized ? (error ? "failed" : "ready") : "loading"} className="contents">
        {body}
      </div>
      <Toaster />
    </TooltipProvider>
  );
}
