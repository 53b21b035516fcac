// One card per tool call, live or stored: status, name, a one-line summary, the size of a file change,
// an MCP tool's progress and, opened, the tool's detail view.

import { Ban, ChevronRight, CircleAlert, Loader2 } from "lucide-react";
import { useState } from "react";
import { toolSummary, type ToolCallView } from "@/lib/chat/steps";
import { diffBarCells, diffCounts, progressText, textArg, toolArgs } from "@/lib/chat/toolDetails";
import { cn } from "@/lib/utils";
import { AutoReviewMarker } from "@/components/dialogs/AutoReviewMarker";
import { useAutoReviewStore } from "@/stores/autoReviewStore";
import { useMcpStore, type ToolProgress } from "@/stores/mcpStore";
import { useConversationMessages } from "@/stores/messageStore";
import { ToolDetails } from "./ToolDetails";
import { ToolIcon } from "./ToolIcon";

/** "mcp__server__tool" is shown as "server/tool". */
export function toolDisplayName(name: string): string {
  const m = /^mcp__(.+?)__(.+)$/.exec(name);
  return m ? `${m[1]}/${m[2]}` : name;
}

function duration(ms: number): string {
  return ms < 1000 ? `${ms}ms` : `${(ms / 1000).toFixed(1)}s`;
}

/** Five cells showing the share of added and removed lines, with both counts. */
export function DiffBar({ toolName, input }: { toolName: string; input: string }) {
  const { added, removed } = diffCounts(toolName, input);
  const cells = diffBarCells(added, removed);
  if (added + removed === 0) return null;
  return (
    <span className="flex shrink-0 items-center gap-1 text-xs" data-diff-bar={`+${added} -${removed}`}>
      <span className="text-green-600">+{added}</span>
      <span className="text-red-600">-{removed}</span>
      <span className="flex gap-px" aria-hidden>
        {Array.from({ length: 5 }, (_, i) => (
          <span
            key={i}
            className={cn(
              "size-1.5 rounded-[1px]",
              i < cells.added ? "bg-green-600" : i < cells.added + cells.removed ? "bg-red-600" : "bg-muted",
            )}
          />
        ))}
      </span>
    </span>
  );
}

/** The latest progress an MCP server reported for a tool of this name, in any conversation. */
function useToolProgress(toolName: string): ToolProgress | null {
  return useMcpStore((s) => {
    for (const forConversation of Object.values(s.toolProgress)) {
      const p = forConversation[toolName];
      if (p) return p;
    }
    return null;
  });
}

function McpProgress({ toolName }: { toolName: string }) {
  const progress = useToolProgress(toolName);
  if (!progress) return null;
  return (
    <span className="shrink-0 text-xs text-muted-foreground" data-tool-progress>
      {progressText(progress)}
    </span>
  );
}

/** The reviewer's decision about a call, with "Run anyway" held back while its conversation replies. */
function ReviewRow({ toolCallId, subject }: { toolCallId: string; subject: string }) {
  const conversationId = useAutoReviewStore((s) => s.markers[toolCallId]?.conversationId ?? null);
  const streaming = useConversationMessages(conversationId, (c) => c.isStreaming || c.isWaitingForAI);
  if (!conversationId) return null;
  return <AutoReviewMarker toolCallId={toolCallId} subject={subject} streaming={streaming} />;
}

export function ToolCard({ call, live = false }: { call: ToolCallView; live?: boolean }) {
  const [open, setOpen] = useState(false);
  const running = call.status === "running" || call.status === "pending";
  const mcp = call.tool_name.startsWith("mcp__");
  const icon =
    running || (live && call.status !== "success" && call.status !== "error" && call.status !== "cancelled") ? (
      <Loader2 className="size-3.5 animate-spin" />
    ) : call.status === "cancelled" ? (
      <Ban className="size-3.5" />
    ) : call.status === "error" ? (
      <CircleAlert className="size-3.5 text-destructive" />
    ) : (
      <ToolIcon name={call.tool_name} />
    );
  const summary = toolSummary(call.tool_name, call.tool_input);
  const expandable = Boolean(call.tool_input || call.tool_output || call.error);
  const command = call.tool_name === "bash" ? textArg(toolArgs(call.tool_input), "command") : "";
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
        {(call.tool_name === "edit" || call.tool_name === "write") && (
          <DiffBar toolName={call.tool_name} input={call.tool_input} />
        )}
        <span className="min-w-0 flex-1 truncate text-muted-foreground">{summary}</span>
        {mcp && running && <McpProgress toolName={call.tool_name} />}
        {call.duration_ms != null && !running && (
          <span className="text-xs text-muted-foreground">{duration(call.duration_ms)}</span>
        )}
        {expandable && <ChevronRight className={cn("size-3.5 transition-transform", open && "rotate-90")} />}
      </button>
      {open && <ToolDetails call={call} mcp={mcp} waiting={running || live} />}
      <ReviewRow toolCallId={call.id} subject={command || summary} />
    </div>
  );
}
