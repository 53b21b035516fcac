// The opened part of a tool card: a view made for each built-in tool, a generic arguments-and-result
// view for MCP tools, and the error box with its short translation.

import { Check, Copy, ExternalLink } from "lucide-react";
import { useTranslation } from "react-i18next";
import {
  ansiSpans,
  askUserQuestions,
  askUserView,
  bashResult,
  globCount,
  mcpSchemaText,
  readView,
  skillText,
  textArg,
  toolArgs,
  toolErrorKey,
} from "@/lib/chat/toolDetails";
import { grepCounts, type ToolCallView } from "@/lib/chat/steps";
import { hostOf } from "@/lib/chat/webContext";
import { cn } from "@/lib/utils";
import { useCopy } from "./useCopy";
import { DiffView } from "./DiffView";
import { MarkdownView } from "./MarkdownView";
import { Favicon, openUrl } from "./WebContextCards";

const PRE = "max-h-80 overflow-auto rounded bg-muted p-2 text-xs whitespace-pre-wrap";

/** Output as shown: a JSON string as its value, other JSON pretty-printed, anything else as it is. */
export function displayOutput(output: string): string {
  try {
    const v = JSON.parse(output);
    return typeof v === "string" ? v : JSON.stringify(v, null, 2);
  } catch {
    return output;
  }
}

function CopyButton({ text }: { text: string }) {
  const { t } = useTranslation();
  const [copied, copy] = useCopy();
  return (
    <button
      type="button"
      aria-label={t("chat:render.copy")}
      className="text-muted-foreground hover:text-foreground"
      onClick={() => copy(text)}
    >
      {copied ? <Check className="size-3" /> : <Copy className="size-3" />}
    </button>
  );
}

function ReadDetail({ output }: { output: string }) {
  const view = readView(output);
  if (!view) return <pre className={PRE}>{output}</pre>;
  return (
    <div className="relative" data-read-view>
      <div className="absolute top-1 right-1">
        <CopyButton text={view.lines.map((l) => l.text).join("\n")} />
      </div>
      <pre className={cn(PRE, "font-mono")}>
        {view.lines.map((l) => (
          <span key={l.no} className="block">
            {l.gap && (
              <span className="block text-muted-foreground select-none" data-read-gap>
                …
              </span>
            )}
            <span className="inline-block w-10 pr-2 text-right text-muted-foreground select-none">{l.no}</span>
            {l.text}
          </span>
        ))}
      </pre>
      {view.footer.length > 0 && (
        <p className="mt-1 text-xs text-muted-foreground" data-read-footer>
          {view.footer.join(" ")}
        </p>
      )}
    </div>
  );
}

function EditDetail({ input, output, write }: { input: string; output: string; write: boolean }) {
  const { t } = useTranslation();
  const args = toolArgs(input);
  const first = output.split("\n")[0];
  let diffs;
  if (write) diffs = <DiffView before="" after={textArg(args, "content")} />;
  else if (Array.isArray(args.edits)) {
    diffs = (args.edits as Record<string, unknown>[]).map((e, i) => (
      <DiffView
        key={i}
        title={t("chat:render.editTitle", { n: i + 1 })}
        before={textArg(e ?? {}, "old_string")}
        after={textArg(e ?? {}, "new_string")}
      />
    ));
  } else diffs = <DiffView before={textArg(args, "old_string")} after={textArg(args, "new_string")} />;
  return (
    <div className="space-y-1">
      {first && <p className="text-xs text-muted-foreground">{first}</p>}
      {diffs}
    </div>
  );
}

const ANSI_COLOURS = [
  "text-zinc-500",
  "text-red-600",
  "text-green-600",
  "text-yellow-600",
  "text-blue-600",
  "text-fuchsia-600",
  "text-cyan-600",
  "text-zinc-300",
  "text-zinc-400",
  "text-red-500",
  "text-green-500",
  "text-yellow-500",
  "text-blue-500",
  "text-fuchsia-500",
  "text-cyan-500",
  "text-white",
];

function BashDetail({ input, output }: { input: string; output: string }) {
  const command = textArg(toolArgs(input), "command");
  const { exitCode, output: rest } = bashResult(output);
  return (
    <div className="space-y-1">
      {exitCode && (
        <span className="rounded bg-destructive/10 px-1 text-xs text-destructive" data-exit-code={exitCode}>
          exit {exitCode}
        </span>
      )}
      {command && <pre className={PRE}>$ {command}</pre>}
      {rest && (
        <pre className={PRE} data-bash-output>
          {ansiSpans(rest).map((s, i) => (
            <span key={i} className={cn(s.fg != null && ANSI_COLOURS[s.fg], s.bold && "font-bold")}>
              {s.text}
            </span>
          ))}
        </pre>
      )}
    </div>
  );
}

function AskUserDetail({ input, output }: { input: string; output: string }) {
  const { t } = useTranslation();
  const view = askUserView(output);
  if (!view) return output ? <pre className={PRE}>{output}</pre> : null;
  const statusText =
    view.status === "discuss" || view.status === "declined" || view.status === "cancelled"
      ? t(`chat:toolCard.askUser.${view.status}`)
      : null;
  const questions = view.answers.length ? [] : askUserQuestions(input);
  return (
    <div className="space-y-1 text-xs" data-ask-user={view.status}>
      {statusText && <p className="text-muted-foreground">{statusText}</p>}
      {view.answers.map((a, i) => (
        <div key={i}>
          <p className="font-medium">{a.question}</p>
          <p className={cn(a.skipped && "text-muted-foreground italic")}>
            {a.skipped ? t("chat:toolCard.askUser.skipped") : a.text}
          </p>
          {a.note && <p className="text-muted-foreground">{t("chat:toolCard.askUser.note", { note: a.note })}</p>}
        </div>
      ))}
      {questions.map((q, i) => (
        <p key={i}>{q}</p>
      ))}
    </div>
  );
}

function McpDetail({ input, output }: { input: string; output: string }) {
  const { t } = useTranslation();
  const args = toolArgs(input);
  const entries = Object.entries(args);
  if (!entries.length && !output)
    return <p className="text-xs text-muted-foreground">{t("chat:render.waitingForResult")}</p>;
  const shown = (v: unknown) => (typeof v === "string" ? v : JSON.stringify(v, null, 2));
  return (
    <div className="space-y-2 text-xs">
      {entries.length > 0 && (
        <div data-mcp-arguments>
          <div className="flex items-center justify-between text-muted-foreground">
            <span>{t("chat:toolCard.arguments")}</span>
            <CopyButton text={JSON.stringify(args, null, 2)} />
          </div>
          <dl className="grid grid-cols-[auto_1fr] gap-x-2 rounded bg-muted p-2">
            {entries.map(([k, v]) => (
              <div key={k} className="contents">
                <dt className="font-medium">{k}</dt>
                <dd className="break-all whitespace-pre-wrap">{shown(v)}</dd>
              </div>
            ))}
          </dl>
        </div>
      )}
      {output && (
        <div data-mcp-result>
          <div className="flex items-center justify-between text-muted-foreground">
            <span>{t("chat:toolCard.result")}</span>
            <CopyButton text={output} />
          </div>
          <pre className={PRE}>{output}</pre>
        </div>
      )}
    </div>
  );
}

/** The view of one tool's input and output; null when the tool has no view of its own. */
function BuiltinDetail({ call, output }: { call: ToolCallView; output: string }) {
  const { t } = useTranslation();
  const args = toolArgs(call.tool_input);
  switch (call.tool_name) {
    case "read":
      return output ? <ReadDetail output={output} /> : null;
    case "edit":
    case "write":
      return <EditDetail input={call.tool_input} output={output} write={call.tool_name === "write"} />;
    case "bash":
      return <BashDetail input={call.tool_input} output={output} />;
    case "kill_shell":
      return output ? <pre className={PRE}>{output}</pre> : null;
    case "grep": {
      if (!output) return null;
      const c = grepCounts(output);
      return (
        <div className="space-y-1">
          <p className="text-xs text-muted-foreground" data-grep-counts>
            {t("chat:toolCard.matches", { count: c.matches })} · {t("chat:toolCard.files", { count: c.files })}
          </p>
          <pre className={PRE}>{output}</pre>
        </div>
      );
    }
    case "glob":
      if (!output) return null;
      return (
        <div className="space-y-1">
          <p className="text-xs text-muted-foreground" data-glob-count>
            {t("chat:toolCard.files", { count: globCount(output) })}
          </p>
          <pre className={PRE}>{output}</pre>
        </div>
      );
    case "web_search":
      return (
        <div className="space-y-1">
          <p className="text-xs text-muted-foreground">“{textArg(args, "query")}”</p>
          {output && <MarkdownView content={output} compact flat />}
        </div>
      );
    case "web_fetch": {
      const url = textArg(args, "url");
      return (
        <div className="space-y-1">
          {url && (
            <div className="flex items-center gap-2 text-xs">
              <Favicon result={{ url, favicon_url: null }} />
              <span className="min-w-0 flex-1 truncate" title={url}>
                {url}
              </span>
              <button
                type="button"
                className="inline-flex items-center gap-1 text-muted-foreground hover:text-foreground"
                onClick={() => void openUrl(url)}
                title={hostOf(url)}
              >
                <ExternalLink className="size-3" />
                {t("chat:toolCard.openInBrowser")}
              </button>
            </div>
          )}
          {output && <MarkdownView content={output} compact flat />}
        </div>
      );
    }
    case "skill":
      return output ? <MarkdownView content={skillText(output)} compact flat /> : null;
    case "mcp_schema":
      return output ? <pre className={PRE}>{mcpSchemaText(output)}</pre> : null;
    case "ask_user":
      return <AskUserDetail input={call.tool_input} output={output} />;
    default:
      // Tools without a view of their own still show what they answered.
      return output ? <pre className={PRE}>{output}</pre> : null;
  }
}

/** "Error", the error's short meaning when a pattern knows it, and the raw text under "Details". */
export function ToolErrorBox({ error }: { error: string }) {
  const { t } = useTranslation();
  const key = toolErrorKey(error);
  return (
    <div className="rounded border border-destructive/40 p-2 text-xs text-destructive" data-tool-error={key ?? ""}>
      <p className="font-medium">{t("chat:render.error")}</p>
      {key ? (
        <>
          <p>{t(`chat:toolErrors.${key}`)}</p>
          <details className="mt-1 text-muted-foreground">
            <summary className="cursor-pointer">{t("chat:toolCard.details")}</summary>
            <p className="whitespace-pre-wrap">{error}</p>
          </details>
        </>
      ) : (
        <p className="whitespace-pre-wrap">{error}</p>
      )}
    </div>
  );
}

export function ToolDetails({ call, mcp, waiting }: { call: ToolCallView; mcp: boolean; waiting: boolean }) {
  const { t } = useTranslation();
  const output = call.tool_output ? displayOutput(call.tool_output) : "";
  let view;
  if (mcp) view = <McpDetail input={call.tool_input} output={output} />;
  else view = <BuiltinDetail call={call} output={output} />;
  return (
    <div className="space-y-2 border-t px-2 py-2" data-tool-detail={call.tool_name}>
      {view}
      {!mcp && !output && waiting && (
        <p className="text-xs text-muted-foreground">{t("chat:render.waitingForResult")}</p>
      )}
      {call.error && <ToolErrorBox error={call.error} />}
    </div>
  );
}
