import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { useArmed } from "@/hooks/useArmed";
import { invoke } from "@/lib/bridge";
import { collectContent, formFields, initialValue, linkHost, type Field, type FieldValue } from "@/lib/elicitationForm";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { useConversationStore } from "@/stores/conversationStore";
import { useElicitationQueue, type ElicitationRequest } from "@/stores/requestQueues";

const INPUT = "h-9 w-full rounded-md border border-input bg-background px-3 text-sm";

function answer(request: ElicitationRequest, action: "accept" | "decline" | "cancel", content: unknown = null) {
  useElicitationQueue.getState().remove(request.requestId);
  invoke("resolve_mcp_elicitation", { requestId: request.requestId, action, content }).catch((e) =>
    logger.error("[McpElicitationDialog] resolve_mcp_elicitation failed:", errorMessage(e)),
  );
}

/** What an MCP server asks of the user: a form to fill in, or a link to open. */
export function McpElicitationDialog() {
  const { t } = useTranslation();
  const pending = useElicitationQueue((s) => s.pending);
  const request = pending[0] ?? null;
  const armed = useArmed(request?.requestId ?? null);
  const conversationTitle = useConversationStore((s) =>
    request?.conversationId ? (s.conversations.find((c) => c.id === request.conversationId)?.title ?? "") : null,
  );
  const [values, setValues] = useState<Record<string, FieldValue>>({});
  const [invalid, setInvalid] = useState<string | null>(null);
  const [shownFor, setShownFor] = useState<string | null>(null);
  if ((request?.requestId ?? null) !== shownFor) {
    setShownFor(request?.requestId ?? null);
    setValues(request ? Object.fromEntries(formFields(request).map((f) => [f.name, initialValue(f)])) : {});
    setInvalid(null);
  }
  if (!request) return null;
  const fields = request.mode === "form" ? formFields(request) : [];

  const submit = () => {
    const result = collectContent(fields, values);
    if ("invalid" in result) {
      setInvalid(result.invalid.label);
      return;
    }
    answer(request, "accept", result.content);
  };

  const openLink = async () => {
    try {
      await invoke("plugin:opener|open_url", { url: request.url });
    } catch (e) {
      logger.error("[McpElicitationDialog] Could not open the link:", errorMessage(e));
    }
    answer(request, "accept");
  };

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && answer(request, "decline")}
      title={t("chat:elicitation.title", { server: request.serverName })}
      description={request.message}
      className="max-h-[90vh] max-w-xl overflow-y-auto break-words [overflow-wrap:anywhere]"
    >
      <p className="text-xs text-muted-foreground" data-elicitation-origin>
        {conversationTitle !== null
          ? t("chat:elicitation.askedIn", {
              server: request.serverName,
              conversation: conversationTitle || t("chat:elicitation.untitled"),
            })
          : t("chat:elicitation.askedOutside", { server: request.serverName })}
      </p>
      {request.mode === "url" ? (
        <div className="flex flex-col gap-1 text-sm">
          <p>{t("chat:elicitation.urlHost", { host: linkHost(request.url ?? "") })}</p>
          <p className="font-mono text-xs break-all text-muted-foreground">{request.url}</p>
        </div>
      ) : (
        <form
          className="flex flex-col gap-3"
          onSubmit={(e) => {
            e.preventDefault();
            if (armed) submit();
          }}
        >
          {fields.map((f) => (
            <FieldInput
              key={f.name}
              field={f}
              value={values[f.name] ?? initialValue(f)}
              onChange={(v) => setValues((all) => ({ ...all, [f.name]: v }))}
            />
          ))}
          {invalid && (
            <p className="text-sm text-destructive" role="alert">
              {t("chat:elicitation.invalidField", { field: invalid })}
            </p>
          )}
          <button type="submit" hidden />
        </form>
      )}
      {pending.length > 1 && (
        <p className="text-xs text-muted-foreground">
          {t("chat:elicitation.queueCount", { count: pending.length - 1 })}
        </p>
      )}
      <div className="flex flex-wrap justify-end gap-2">
        <Button variant="ghost" disabled={!armed} onClick={() => answer(request, "cancel")}>
          {t("chat:elicitation.cancel")}
        </Button>
        <Button variant="outline" disabled={!armed} onClick={() => answer(request, "decline")}>
          {t("chat:elicitation.decline")}
        </Button>
        {request.mode === "url" ? (
          <Button disabled={!armed} onClick={() => void openLink()}>
            {t("chat:elicitation.openLink")}
          </Button>
        ) : (
          <Button disabled={!armed} onClick={submit}>
            {t("chat:elicitation.submit")}
          </Button>
        )}
      </div>
    </Dialog>
  );
}

function FieldInput({ field, value, onChange }: { field: Field; value: FieldValue; onChange(v: FieldValue): void }) {
  const p = field.property;
  const label = (
    <span className="text-sm font-medium">
      {field.label}
      {field.required && " *"}
    </span>
  );
  const description = p.description && <span className="text-xs text-muted-foreground">{p.description}</span>;
  if (field.kind === "boolean") {
    return (
      <label className="flex flex-col gap-1">
        <span className="flex items-center gap-2">
          <input type="checkbox" checked={value === true} onChange={(e) => onChange(e.target.checked)} />
          {label}
        </span>
        {description}
      </label>
    );
  }
  if (field.kind === "multi") {
    const list = Array.isArray(value) ? value : [];
    return (
      <fieldset className="flex flex-col gap-1">
        <legend>{label}</legend>
        {field.options.map((o) => {
          const v = String(o.value);
          return (
            <label key={v} className="flex items-center gap-2 text-sm">
              <input
                type="checkbox"
                checked={list.includes(v)}
                onChange={(e) => onChange(e.target.checked ? [...list, v] : list.filter((x) => x !== v))}
              />
              {o.label}
            </label>
          );
        })}
        {description}
      </fieldset>
    );
  }
  if (field.kind === "select") {
    return (
      <label className="flex flex-col gap-1">
        {label}
        <select className={INPUT} value={String(value)} onChange={(e) => onChange(e.target.value)}>
          <option value="" />
          {field.options.map((o) => (
            <option key={String(o.value)} value={String(o.value)}>
              {o.label}
            </option>
          ))}
        </select>
        {description}
      </label>
    );
  }
  const type =
    p.type === "number" || p.type === "integer"
      ? "number"
      : p.format === "email"
        ? "email"
        : p.format === "uri"
          ? "url"
          : p.format === "date"
            ? "date"
            : "text";
  return (
    <label className="flex flex-col gap-1">
      {label}
      <input
        className={INPUT}
        type={type}
        value={String(value)}
        step={p.type === "integer" ? 1 : undefined}
        min={p.minimum}
        max={p.maximum}
        maxLength={p.maxLength}
        onChange={(e) => onChange(e.target.value)}
      />
      {description}
    </label>
  );
}
