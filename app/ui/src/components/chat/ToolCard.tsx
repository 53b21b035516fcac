// One card per tool call, live or stored: status, name, a one-line summary and, opened, its input
// and output.

import { Ban, Check, ChevronRight, CircleAlert, Loader2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { grepCounts, toolSummary, type ToolCallView } from "@/lib/chat/steps";
import { cn } from "@/lib/utils";
import { AutoReviewMarker } from "@/components/dialogs/AutoReviewMarker";
import { useAutoReviewStore } from "@/stores/autoReviewStore";
import { useConversationMessages } from "@/stores/messageStore";
import { DiffView } from "./DiffView";

/** Output as shown: a JSON string as its value, other JSON pretty-printed, anything else as it is. */
export function displayOutput(output: string): string {
  try {
    const v = JSON.parse(output);
    return typeof v === "string" ? v : JSON.stringify(v, null, 2);
  } catch {
    return output;
  }
}

/** "mcp__server__tool" is shown as "server/tool". */
export function toolDisplayName(name: string): string {
  const m = /^mcp__(.+?)__(.+)$/.exec(name);
  return m ? `${m[1]}/${m[2]}` : name;
}

function duration(ms: number): string {
  return ms < 1000 ? `${ms}ms` : `${(ms / 1000).toFixed(1)}s`;
}

const EXIT_LINE = /^\[exit code: (-?\d+)\]\n?/;

function EditDiffs({ input, write }: { input: string; write: boolean }) {
  const { t } = useTranslation();
  let args: {
    content?: string;
    old_string?: string;
    new_string?: string;
    edits?: { old_string?: string; new_string?: string }[];
  };
  try {
    args = JSON.parse(input);
  } catch {
    return null;
  }
  if (write) return <DiffView before="" after={args.content ?? ""} />;
  if (Array.isArray(args.edits)) {
    return (
      <>
        {args.edits.map((e, i) => (
          <DiffView
            key={i}
            title={t("chat:render.editTitle", { n: i + 1 })}
            before={e.old_string ?? ""}
            after={e.new_string ?? ""}
          />
        ))}
      </>
    );
  }
  return <DiffView before={args.old_string ?? ""} after={args.new_string ?? ""} />;
}

/** The reviewer's decision about a call, with "Run anyway" held back while its conversation replies. */
function ReviewRow({ toolCallId, subject }: { toolCallId: string; subject: string }) {
  const conversationId = useAutoReviewStore((s) => s.markers[toolCallId]?.conversationId ?? null);
  const streaming = useConversationMessages(conversationId, (c) => c.isStreaming || c.isWaitingForAI);
  if (!conversationId) return null;
  return <AutoReviewMarker toolCallId={toolCallId} subject={subject} streaming={streaming} />;
}

export function ToolCard({ call, live = false }: { call: ToolCallView; live?: boolean }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const running = call.status === "running" || call.status === "pending";
  const icon = running ? (
    <Loader2 className="size-3.5 animate-spin" />
  ) : call.status === "cancelled" ? (
    <Ban className="size-3.5" />
  ) : call.status === "error" ? (
    <CircleAlert className="size-3.5 text-destructive" />
  ) : (
    <Check className="size-3.5 text-green-600" />
  );
  const summary = toolSummary(call.tool_name, call.tool_input);
  const expandable = Boolean(call.tool_input || call.tool_output || call.error);
  let output = call.tool_output ? displayOutput(call.tool_output) : "";
  let exitCode: string | null = null;
  if (call.tool_name === "bash") {
    const m = EXIT_LINE.exec(output);
    if (m) {
      output = output.replace(EXIT_LINE, "");
      if (m[1] !== "0") exitCode = m[1];
    }
  }
  let command = "";
  try {
    command = String((JSON.parse(call.tool_input) as { command?: unknown }).command ?? "");
  } catch {
    // Unreadable input: no command line to show.
  }
  return (
    <div className="my-1 rounded-md border text-sm" data-tool-card={call.tool_name} data-status={call.status}>
      <button
        type="button"
        className="flex w-full items-center gap-2 px-2 py-1.5 text-left"
        onClick={() => expandable && setOpen((v) => !v)}
        aria-expanded={open}
      >
        {icon}
        <span className="font-medium">{toolDisplayName(call.tool_name)}</span>
        <span className="min-w-0 flex-1 truncate text-muted-foreground">{summary}</span>
        {call.duration_ms != null && !running && (
          <span className="text-xs text-muted-foreground">{duration(call.duration_ms)}</span>
        )}
        {expandable && <ChevronRight className={cn("size-3.5 transition-transform", open && "rotate-90")} />}
      </button>
      {open && (
        <div className="space-y-2 border-t px-2 py-2">
          {call.tool_name === "bash" && command && (
            <pre className="overflow-x-auto rounded bg-muted p-2 text-xs whitespace-pre-wrap">$ {command}</pre>
          )}
          {(call.tool_name === "edit" || call.tool_name === "write") && (
            <EditDiffs input={call.tool_input} write={call.tool_name === "write"} />
          )}
          {call.tool_name !== "bash" && call.tool_name !== "edit" && call.tool_name !== "write" && call.tool_input && (
            <pre className="overflow-x-auto rounded bg-muted p-2 text-xs whitespace-pre-wrap">
              {displayOutput(call.tool_input)}
            </pre>
          )}
          {exitCode && <span className="rounded bg-destructive/10 px-1 text-xs text-destructive">exit {exitCode}</span>}
          {call.tool_name === "grep" && call.tool_output && (
            <p className="text-xs text-muted-foreground">
              {(() => {
                const c = grepCounts(output);
                return `${c.matches} ${c.matches === 1 ? "match" : "matches"} · ${c.files} ${c.files === 1 ? "file" : "files"}`;
              })()}
            </p>
          )}
          {output ? (
            <pre className="max-h-80 overflow-auto rounded bg-muted p-2 text-xs whitespace-pre-wrap">{output}</pre>
          ) : running || live ? (
            <p className="text-xs text-muted-foreground">{t("chat:render.waitingForResult")}</p>
          ) : null}
          {call.error && (
            <div className="rounded border border-destructive/40 p-2 text-xs text-destructive">
              <p className="font-medium">{t("chat:render.error")}</p>
              <p>{call.error}</p>
            </div>
          )}
        </div>
      )}
      <ReviewRow toolCallId={call.id} subject={command || summary} />
    </div>
  );
}
