import { useState } from "react";
import { AlertTriangle } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { useArmed } from "@/hooks/useArmed";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { useApprovalQueue, type ApprovalRequest, type GrantScope } from "@/stores/requestQueues";

export type PermissionDecision =
  "allow-once" | "allow-session" | "deny" | "retry-unsandboxed" | "allow-network-session";

const WARNING_KEYS: Record<string, string> = {
  security: "security",
  unparsed: "unparsed",
  network: "network",
  private_network: "privateNetwork",
  sensitive_read: "sensitiveRead",
  sensitive_write: "sensitiveWrite",
  outside_deletion: "outsideDeletion",
  mcp_destructive: "mcpDestructive",
  sandbox: "sandbox",
  sandbox_network: "sandboxNetwork",
  sandbox_credentials: "sandboxCredentials",
};

const SCOPE_KEYS: Record<GrantScope["kind"], string> = {
  bash: "bash",
  tool: "tool",
  server_tool: "serverTool",
  directory: "directory",
};

/** Answers the front request: it leaves the queue at once, then the answer goes to the core. */
export function resolvePermission(request: ApprovalRequest, decision: PermissionDecision, rememberChecked: boolean) {
  useApprovalQueue.getState().remove(request.requestId);
  const remember = rememberChecked && !!request.remember && (decision === "allow-once" || decision === "allow-session");
  invoke("resolve_permission", { request: { requestId: request.requestId, decision, remember } }).catch((e) =>
    logger.error("[PermissionApprovalDialog] resolve_permission failed:", errorMessage(e)),
  );
}

/** The most characters of a name the dialog shows; a longer one keeps its two ends around "…". */
const SHOWN_NAME_CHARS = 80;

/** A tool or server name as the dialog shows it: a server may name a tool with thousands of characters. */
function shownName(name: string): string {
  const chars = Array.from(name);
  if (chars.length <= SHOWN_NAME_CHARS) return name;
  const head = Math.ceil((SHOWN_NAME_CHARS - 1) * 0.6);
  const tail = SHOWN_NAME_CHARS - 1 - head;
  return `${chars.slice(0, head).join("")}…${chars.slice(chars.length - tail).join("")}`;
}

function ScopeLine({ scope, variant }: { scope: GrantScope; variant: "scope" | "rememberScope" }) {
  const { t } = useTranslation();
  const key = `chat:permission.${variant}.${SCOPE_KEYS[scope.kind]}`;
  const values =
    scope.kind === "bash"
      ? {}
      : scope.kind === "server_tool"
        ? { subject: `${shownName(scope.server)}/${shownName(scope.tool)}` }
        : scope.kind === "directory"
          ? { tool: shownName(scope.tool), dir: scope.dir }
          : { tool: shownName(scope.tool) };
  return (
    <p className="text-xs text-muted-foreground [overflow-wrap:anywhere]">
      {variant === "scope" && `"${t("chat:permission.allowSession")}"`}
      {t(key as never, values)}
      {scope.kind === "bash" && (
        <span className="ml-1 inline-flex flex-wrap gap-1">
          {scope.bases.map((b) => (
            <code key={b} className="rounded bg-muted px-1">
              {b}
            </code>
          ))}
        </span>
      )}
    </p>
  );
}

/** The tool approval dialog: the oldest waiting approval request, one at a time. */
export function PermissionApprovalDialog() {
  const { t } = useTranslation();
  const pending = useApprovalQueue((s) => s.pending);
  const request = pending[0] ?? null;
  const armed = useArmed(request?.requestId ?? null);
  const [remember, setRemember] = useState(false);
  const [shownFor, setShownFor] = useState<string | null>(null);
  if ((request?.requestId ?? null) !== shownFor) {
    setShownFor(request?.requestId ?? null);
    setRemember(false);
  }
  if (!request) return null;

  const answer = (decision: PermissionDecision) => resolvePermission(request, decision, remember);
  const escalation = request.escalation;
  const [title, body] = escalation
    ? escalation.retry_option === false
      ? [t("chat:permission.escalation.beforeRunTitle"), t("chat:permission.escalation.beforeRunBody")]
      : [
          t("chat:permission.escalation.title"),
          escalation.approved ? t("chat:permission.escalation.body") : t("chat:permission.escalation.bodyUnapproved"),
        ]
    : [t("chat:permission.title"), t("chat:permission.body", { tool: shownName(request.toolName) })];
  const warningKey = request.warning ? WARNING_KEYS[request.warning.kind] : undefined;
  const escape = request.escape;

  return (
    <Dialog open onOpenChange={(o) => !o && answer("deny")} title={title} description={body} className="max-w-xl">
      <pre
        className="max-h-48 overflow-auto rounded-md bg-muted p-3 font-mono text-xs whitespace-pre-wrap [overflow-wrap:anywhere]"
        data-testid="approval-subject"
      >
        {request.subject}
      </pre>
      {request.arguments != null && (
        <div className="flex flex-col gap-1">
          <span className="text-xs font-medium text-muted-foreground">{t("chat:permission.arguments")}</span>
          <pre
            className="max-h-64 overflow-auto rounded-md bg-muted p-3 font-mono text-xs whitespace-pre-wrap [overflow-wrap:anywhere]"
            data-testid="approval-arguments"
          >
            {request.arguments}
          </pre>
        </div>
      )}
      {request.warning && (
        <div className="flex gap-2 rounded-md border border-amber-500/50 bg-amber-500/10 p-3 text-sm" role="note">
          <AlertTriangle className="size-4 shrink-0 text-amber-600" />
          <div>
            {warningKey && <p>{t(`chat:permission.warning.${warningKey}` as never)}</p>}
            {request.warning.detail && <p className="text-xs text-muted-foreground">{request.warning.detail}</p>}
          </div>
        </div>
      )}
      {escape && (
        <div className="flex flex-col gap-2 text-xs">
          {escape.writable_roots.length > 0 && (
            <PathList title={t("chat:permission.escape.widens")} items={escape.writable_roots} />
          )}
          {escape.network && <PathList title={t("chat:permission.escape.network")} items={[escape.network]} />}
          {escape.unbounded.length > 0 && (
            <PathList title={t("chat:permission.escape.unbounded")} items={escape.unbounded} />
          )}
        </div>
      )}
      {!escalation && request.grant && <ScopeLine scope={request.grant} variant="scope" />}
      {!escalation && request.remember && (
        <div className="flex flex-col gap-1">
          <label className="flex items-center gap-2 text-sm">
            <input
              type="checkbox"
              checked={remember}
              disabled={!armed}
              onChange={(e) => setRemember(e.target.checked)}
            />
            {t("chat:permission.remember")}
          </label>
          <ScopeLine scope={request.remember} variant="rememberScope" />
        </div>
      )}
      {pending.length > 1 && (
        <p className="text-xs text-muted-foreground">
          {t("chat:permission.queueCount", { count: pending.length - 1 })}
        </p>
      )}
      <div className="flex flex-wrap justify-end gap-2">
        {escalation ? (
          <>
            <Button variant="outline" disabled={!armed} onClick={() => answer("deny")}>
              {t("chat:permission.deny")}
            </Button>
            {escalation.retry_option !== false && (
              <Button
                variant={escalation.network_option ? "outline" : "default"}
                disabled={!armed}
                onClick={() => answer("retry-unsandboxed")}
              >
                {t("chat:permission.escalation.retryOutside")}
              </Button>
            )}
            {escalation.network_option && (
              <Button disabled={!armed} onClick={() => answer("allow-network-session")}>
                {t("chat:permission.escalation.allowNetwork")}
              </Button>
            )}
          </>
        ) : (
          <>
            <Button variant="outline" disabled={!armed} onClick={() => answer("deny")}>
              {t("chat:permission.deny")}
            </Button>
            {request.grant && (
              <Button variant="outline" disabled={!armed} onClick={() => answer("allow-session")}>
                {t("chat:permission.allowSession")}
              </Button>
            )}
            <Button disabled={!armed} onClick={() => answer("allow-once")}>
              {t("chat:permission.allowOnce")}
            </Button>
          </>
        )}
      </div>
    </Dialog>
  );
}

function PathList({ title, items }: { title: string; items: string[] }) {
  return (
    <div>
      <p className="text-muted-foreground">{title}</p>
      <ul className="mt-1 flex flex-col gap-0.5 font-mono">
        {items.map((p) => (
          <li key={p}>{p}</li>
        ))}
      </ul>
    </div>
  );
}
