// What the web added to a turn: the search decision, the search result with its fetched pages, and
// the pages fetched from links the user gave (chips that open the stored page).

import { ChevronRight, Globe, Loader2, Search } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { invoke } from "@/lib/bridge";
import { engineName, hostOf, searchResultCount } from "@/lib/chat/webContext";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { cn } from "@/lib/utils";
import { MarkdownView } from "./MarkdownView";

export interface FetchResultContext {
  type?: string;
  id: string;
  url: string;
  title?: string | null;
  favicon_url?: string | null;
  status?: string;
  error?: string | null;
  storage_path?: string;
  source_type?: string;
}
export interface SearchResultContext {
  type?: string;
  id: string;
  query: string;
  engine: string;
  total_results?: number | null;
}
export interface SearchResultItem {
  title: string;
  url: string;
  snippet?: string;
}

export const openUrl = (url: string) =>
  invoke("plugin:opener|open_url", { url }).catch((e) => logger.error("Failed to open link:", errorMessage(e)));

export function Favicon({ result }: { result: Pick<FetchResultContext, "url" | "favicon_url"> }) {
  const [broken, setBroken] = useState(false);
  const host = hostOf(result.url);
  const src = result.favicon_url || (host ? `https://www.google.com/s2/favicons?domain=${host}&sz=32` : "");
  if (broken || !src) return <Globe className="size-3.5" />;
  return <img src={src} alt="" className="size-3.5" onError={() => setBroken(true)} />;
}

/** A fetched page: "Fetched" and its title, or "Failed" and its host; opens the stored page. */
export function FetchResultChip({ result }: { result: FetchResultContext }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const failed = result.status === "failed";
  const host = hostOf(result.url);
  return (
    <>
      <button
        type="button"
        onClick={() => setOpen(true)}
        className={cn(
          "inline-flex max-w-72 items-center gap-1 rounded border px-2 py-0.5 text-xs hover:bg-muted",
          failed && "text-destructive",
        )}
        data-fetch-result={result.status ?? ""}
      >
        <Favicon result={result} />
        <span className="truncate">
          {failed ? `${t("attachments:failed")} ${host}` : `${t("attachments:fetched")} ${result.title || host}`}
        </span>
      </button>
      {open && <FetchResultDialog result={result} onClose={() => setOpen(false)} />}
    </>
  );
}

function FetchResultDialog({ result, onClose }: { result: FetchResultContext; onClose(): void }) {
  const { t } = useTranslation();
  const failed = result.status === "failed";
  const readable = !failed && Boolean(result.storage_path);
  const [read, setContent] = useState<string | null | undefined>(undefined);
  const content = readable ? read : null;
  useEffect(() => {
    if (!readable) return;
    let live = true;
    invoke("read_fetch_content", { storagePath: result.storage_path ?? "" }).then(
      (text) => live && setContent(typeof text === "string" ? text : ""),
      (e) => {
        logger.error("Failed to read fetched page:", errorMessage(e));
        if (live) setContent(null);
      },
    );
    return () => {
      live = false;
    };
  }, [readable, result.storage_path]);
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={result.title || hostOf(result.url)}
      description={result.url}
      className="max-w-2xl"
    >
      <div className="max-h-[60vh] overflow-y-auto text-sm" data-fetch-content>
        {failed ? (
          <p className="text-destructive">
            {t("attachments:failedToFetch")}
            {result.error ? `: ${result.error}` : ""}
          </p>
        ) : content === undefined ? (
          <p className="text-muted-foreground">{t("attachments:loadingContent")}</p>
        ) : content ? (
          <MarkdownView content={content} compact rawHtml={false} />
        ) : (
          <p className="text-muted-foreground">{t("attachments:noContentAvailable")}</p>
        )}
      </div>
      <div className="flex justify-end gap-2">
        <Button variant="outline" onClick={onClose}>
          {t("common:cancel")}
        </Button>
        <Button onClick={() => void openUrl(result.url)}>{t("attachments:openLink")}</Button>
      </div>
    </Dialog>
  );
}

/** A link still being fetched: "Fetching from" its host; a click opens the page in the browser. */
export function FetchingChip({ url }: { url: string }) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      onClick={() => void openUrl(url)}
      className="inline-flex max-w-72 items-center gap-1 rounded border px-2 py-0.5 text-xs text-muted-foreground hover:bg-muted"
      data-fetching-url={url}
    >
      <Loader2 className="size-3 animate-spin" />
      <span className="truncate">{t("attachments:fetchingFrom", { host: hostOf(url) })}</span>
    </button>
  );
}

export interface SearchDecisionStep {
  search_needed?: boolean;
  reasoning?: string;
  search_query?: string | null;
}

export function SearchDecisionCard({ step }: { step: SearchDecisionStep | null }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  if (!step) {
    return (
      <p className="my-1 flex items-center gap-1 text-xs text-muted-foreground" data-search-decision="pending">
        <Loader2 className="size-3 animate-spin" />
        {t("attachments:decidingSearch")}
      </p>
    );
  }
  return (
    <div className="my-1 text-xs" data-search-decision={step.search_needed ? "needed" : "not-needed"}>
      <button type="button" className="flex items-center gap-1" onClick={() => setOpen((v) => !v)}>
        <ChevronRight className={cn("size-3 transition-transform", open && "rotate-90")} />
        {step.search_needed ? t("attachments:searchNeeded") : t("attachments:noSearchNeeded")}
      </button>
      {open && (
        <div className="mt-1 flex flex-col gap-1 pl-4">
          <p className="font-medium">{t("attachments:reasoning")}</p>
          <p className="text-muted-foreground">{step.reasoning}</p>
          {step.search_needed && step.search_query && (
            <>
              <p className="font-medium">{t("attachments:searchQuery")}</p>
              <p className="text-muted-foreground">{step.search_query}</p>
            </>
          )}
        </div>
      )}
    </div>
  );
}

// Cards that went through URL processing stay collapsed once it ends, for the rest of the session.
const collapsedAfterProcessing = new Set<string>();

const RETRIES = 5;
const RETRY_MS = 1000;

export function SearchResultCard({
  result,
  messageId,
  urlStatuses,
}: {
  result: SearchResultContext;
  messageId: string;
  urlStatuses: Record<string, "fetching" | "fetched"> | undefined;
}) {
  const { t } = useTranslation();
  const [items, setItems] = useState<SearchResultItem[]>([]);
  const [fetched, setFetched] = useState<FetchResultContext[] | null>(null);
  const tracked = Object.keys(urlStatuses ?? {});
  const fetching = tracked.some((u) => urlStatuses?.[u] === "fetching");
  const [seenProcessing] = useState(() => tracked.length > 0);
  const processed = seenProcessing && tracked.length > 0 && !fetching;
  const [open, setOpen] = useState<boolean | null>(null);
  const running = result.total_results === null || result.total_results === undefined;

  useEffect(() => {
    if (processed) collapsedAfterProcessing.add(result.id);
  }, [processed, result.id]);

  useEffect(() => {
    if (running) return;
    let live = true;
    invoke("get_search_result_items", { searchResultId: result.id }).then(
      (list) => live && setItems(Array.isArray(list) ? list : []),
      (e) => logger.error("Failed to load search result items:", errorMessage(e)),
    );
    return () => {
      live = false;
    };
  }, [result.id, running]);

  useEffect(() => {
    if (running || fetching) return;
    let live = true;
    let timer: number | undefined;
    const read = (attempt: number) =>
      invoke("get_fetch_results_by_message", { messageId }).then(
        (list) => {
          if (!live) return;
          const rows = Array.isArray(list) ? list : [];
          setFetched(rows);
          // The pages of a finished search may not be stored yet: read again a few times.
          if (rows.length === 0 && (result.total_results ?? 0) > 0 && attempt < RETRIES)
            timer = window.setTimeout(() => void read(attempt + 1), RETRY_MS);
        },
        (e) => logger.error("Failed to load fetch results:", errorMessage(e)),
      );
    void read(0);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [messageId, running, fetching, result.total_results]);

  if (running) {
    return (
      <p className="my-1 flex items-center gap-1 text-xs text-muted-foreground" data-search-result="running">
        <Search className="size-3" />
        {t("attachments:searching", { engine: engineName(result.engine) })}
      </p>
    );
  }
  const count = searchResultCount(tracked.length, items.length, fetched?.length ?? 0, result.total_results ?? 0);
  const expanded = open ?? (count > 0 && !processed && !collapsedAfterProcessing.has(result.id));
  return (
    <div className="my-1 rounded-md border px-2 py-1 text-xs" data-search-result={result.id}>
      <button type="button" className="flex w-full items-center gap-1 text-left" onClick={() => setOpen(!expanded)}>
        <ChevronRight className={cn("size-3 transition-transform", expanded && "rotate-90")} />
        <Search className="size-3" />
        <span className="truncate font-medium">{result.query}</span>
        <span className="text-muted-foreground">
          {engineName(result.engine)} · {t("attachments:resultsCount", { count })}
        </span>
      </button>
      {expanded && (
        <div className="mt-1 flex flex-wrap gap-1 pl-4">
          {tracked.length > 0 && fetching ? (
            tracked.map((url) => {
              const row = fetched?.find((f) => f.url === url);
              return urlStatuses?.[url] === "fetching" || !row ? (
                <span key={url} className="text-muted-foreground">
                  {t("attachments:fetching", { domain: hostOf(url) })}
                </span>
              ) : (
                <FetchResultChip key={url} result={row} />
              );
            })
          ) : fetched && fetched.length > 0 ? (
            fetched.map((f) => <FetchResultChip key={f.id} result={f} />)
          ) : items.length > 0 ? (
            <ul className="flex flex-col gap-1">
              {items.map((it) => (
                <li key={it.url}>
                  <button type="button" className="text-left hover:underline" onClick={() => void openUrl(it.url)}>
                    <span className="font-medium">{it.title}</span>{" "}
                    <span className="text-muted-foreground">{it.url}</span>
                  </button>
                  {it.snippet && <p className="text-muted-foreground">{it.snippet}</p>}
                </li>
              ))}
            </ul>
          ) : (
            <span className="text-muted-foreground">
              {fetched === null ? t("attachments:loadingSearchResults") : t("attachments:noResults")}
            </span>
          )}
        </div>
      )}
    </div>
  );
}
