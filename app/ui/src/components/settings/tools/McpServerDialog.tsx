import { useState, type ReactNode } from "react";
import { ArrowLeft, RefreshCw, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { SettingSwitch } from "@/components/ui/setting-switch";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import {
  buildMcpConfig,
  canSave,
  EMPTY_FORM,
  formFromServer,
  parsePastedConfig,
  type McpForm,
  type McpTransport,
} from "@/lib/mcpConfig";
import type { McpServer } from "@/lib/types";
import { useMcpStore } from "@/stores/mcpStore";

const INPUT =
  "h-9 w-full rounded-md border border-input bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring";
const AREA =
  "w-full rounded-md border border-input bg-background px-3 py-2 font-mono text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring";

function Field({
  label,
  htmlFor,
  hint,
  children,
}: {
  label: string;
  htmlFor: string;
  hint?: ReactNode;
  children: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={htmlFor} className="text-sm font-medium">
        {label}
      </label>
      {children}
      {hint && <p className="text-xs text-muted-foreground">{hint}</p>}
    </div>
  );
}

export interface McpServerDialogProps {
  open: boolean;
  /** The server to edit, or null to add one. */
  server: McpServer | null;
  onOpenChange(open: boolean): void;
}

/** Adds or edits an MCP server, from its form or, when adding, from a pasted JSON configuration. */
export function McpServerDialog({ open, server, onOpenChange }: McpServerDialogProps) {
  const { t } = useTranslation();
  const [form, setForm] = useState<McpForm>(EMPTY_FORM);
  const [pasting, setPasting] = useState(false);
  const [pasted, setPasted] = useState("");
  const [pasteError, setPasteError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);

  // Each opening starts from the server's stored values, or an empty form.
  const key = open ? (server?.id ?? "new") : null;
  const [openedFor, setOpenedFor] = useState<string | null>(null);
  if (key !== openedFor) {
    setOpenedFor(key);
    setForm(server ? formFromServer(server) : EMPTY_FORM);
    setPasting(false);
    setPasted("");
    setPasteError(null);
    setSaveError(null);
  }

  const put = <K extends keyof McpForm>(key: K, value: McpForm[K]) => setForm((f) => ({ ...f, [key]: value }));

  const apply = () => {
    const result = parsePastedConfig(pasted);
    if (!result.ok) {
      setPasteError(result.error === "invalidJson" ? t("tools:jsonParseError") : t("tools:jsonNoServerFound"));
      return;
    }
    setForm((f) => ({ ...f, ...result.fields }));
    setPasteError(null);
    setPasting(false);
  };

  const save = async () => {
    if (!canSave(form) || saving) return;
    setSaving(true);
    setSaveError(null);
    const config = buildMcpConfig(form);
    const name = form.name.trim();
    const endpoint = form.transport === "http" ? form.endpoint.trim() : undefined;
    const description = form.description.trim() || undefined;
    const store = useMcpStore.getState();
    try {
      const saved = server
        ? await store.updateServer(server.id, name, endpoint, description, config)
        : await store.createServer(name, endpoint, description, config);
      onOpenChange(false);
      setForm(EMPTY_FORM);
      void useMcpStore.getState().connectServer(saved.id);
    } catch (e) {
      logger.error("Failed to save MCP server:", errorMessage(e));
      setSaveError(errorMessage(e));
    } finally {
      setSaving(false);
    }
  };

  const title = pasting ? (
    <button type="button" className="flex items-center gap-2" onClick={() => setPasting(false)}>
      <ArrowLeft className="size-4" />
      {t("tools:backToForm")}
    </button>
  ) : server ? (
    t("tools:editServer")
  ) : (
    t("tools:addServer")
  );

  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !saving && onOpenChange(o)}
      title={title}
      description={t("tools:configureMcpServer")}
      className="max-h-[90vh] max-w-xl overflow-y-auto"
    >
      {pasting ? (
        <div className="flex flex-col gap-3" data-testid="mcp-paste-json">
          <textarea
            aria-label={t("tools:pasteJsonConfig")}
            className={`${AREA} min-h-48`}
            placeholder={t("tools:pasteJsonPlaceholder")}
            value={pasted}
            onChange={(e) => setPasted(e.target.value)}
          />
          {pasteError && (
            <p role="alert" className="text-sm text-destructive">
              {pasteError}
            </p>
          )}
          <div className="flex justify-end">
            <Button disabled={!pasted.trim()} onClick={apply}>
              {t("tools:applyJsonConfig")}
            </Button>
          </div>
        </div>
      ) : (
        <form
          className="flex flex-col gap-4"
          // The fields are checked by the save itself: a timeout such as 1.5 is sent as none rather
          // than blocking the save.
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          {!server && (
            <button
              type="button"
              className="self-start text-sm text-primary underline-offset-4 hover:underline"
              onClick={() => setPasting(true)}
            >
              {t("tools:pasteJsonConfig")}
            </button>
          )}
          <Field label={t("tools:name")} htmlFor="mcp-name">
            <input
              id="mcp-name"
              className={INPUT}
              placeholder={t("tools:serverNamePlaceholder")}
              value={form.name}
              onChange={(e) => put("name", e.target.value)}
            />
          </Field>
          <Field
            label={t("tools:transport")}
            htmlFor="mcp-transport"
            hint={form.transport === "http" ? t("tools:connectRemoteMcp") : t("tools:runLocalMcp")}
          >
            <select
              id="mcp-transport"
              className={INPUT}
              value={form.transport}
              onChange={(e) => put("transport", e.target.value as McpTransport)}
            >
              <option value="http">{t("tools:httpStreamable")}</option>
              <option value="stdio">{t("tools:stdioLocalProcess")}</option>
            </select>
          </Field>
          {form.transport === "http" ? (
            <>
              <Field label={t("tools:endpoint")} htmlFor="mcp-endpoint">
                <input
                  id="mcp-endpoint"
                  className={INPUT}
                  placeholder="http://localhost:8080/mcp"
                  value={form.endpoint}
                  onChange={(e) => put("endpoint", e.target.value)}
                />
              </Field>
              <div className="flex flex-col gap-1.5">
                <span className="text-sm font-medium">{t("tools:headers")}</span>
                {form.headers.length === 0 && (
                  <p className="text-xs text-muted-foreground">{t("tools:noCustomHeaders")}</p>
                )}
                {form.headers.map((h, i) => (
                  <div key={i} className="flex gap-2">
                    <input
                      className={INPUT}
                      aria-label={t("tools:headerNamePlaceholder")}
                      placeholder={t("tools:headerNamePlaceholder")}
                      value={h.name}
                      onChange={(e) =>
                        put(
                          "headers",
                          form.headers.map((x, j) => (j === i ? { ...x, name: e.target.value } : x)),
                        )
                      }
                    />
                    <input
                      className={INPUT}
                      aria-label={t("tools:headerValuePlaceholder")}
                      placeholder={t("tools:headerValuePlaceholder")}
                      value={h.value}
                      onChange={(e) =>
                        put(
                          "headers",
                          form.headers.map((x, j) => (j === i ? { ...x, value: e.target.value } : x)),
                        )
                      }
                    />
                    <Button
                      variant="ghost"
                      size="icon"
                      aria-label={t("common:remove")}
                      onClick={() =>
                        put(
                          "headers",
                          form.headers.filter((_, j) => j !== i),
                        )
                      }
                    >
                      <X className="size-4" />
                    </Button>
                  </div>
                ))}
                <Button
                  variant="outline"
                  size="sm"
                  className="self-start"
                  onClick={() => put("headers", [...form.headers, { name: "", value: "" }])}
                >
                  {t("tools:addHeader")}
                </Button>
              </div>
              <Field label={t("tools:oauthClientId")} htmlFor="mcp-client-id" hint={t("tools:oauthClientIdHelp")}>
                <input
                  id="mcp-client-id"
                  className={INPUT}
                  autoComplete="off"
                  value={form.clientId}
                  onChange={(e) => put("clientId", e.target.value)}
                />
              </Field>
              <Field label={t("tools:oauthClientSecret")} htmlFor="mcp-client-secret">
                <input
                  id="mcp-client-secret"
                  type="password"
                  className={INPUT}
                  autoComplete="off"
                  value={form.clientSecret}
                  onChange={(e) => put("clientSecret", e.target.value)}
                />
              </Field>
              <Field
                label={t("tools:oauthClientMetadataUrl")}
                htmlFor="mcp-client-metadata-url"
                hint={t("tools:oauthClientMetadataUrlHelp")}
              >
                <input
                  id="mcp-client-metadata-url"
                  className={INPUT}
                  placeholder="https://example.com/client-metadata.json"
                  value={form.clientMetadataUrl}
                  onChange={(e) => put("clientMetadataUrl", e.target.value)}
                />
              </Field>
            </>
          ) : (
            <>
              <Field label={t("tools:command")} htmlFor="mcp-command" hint={t("tools:commandHelp")}>
                <input
                  id="mcp-command"
                  className={INPUT}
                  placeholder="npx -y @modelcontextprotocol/server-filesystem"
                  value={form.command}
                  onChange={(e) => put("command", e.target.value)}
                />
              </Field>
              <Field label={t("tools:argsOnePerLine")} htmlFor="mcp-args">
                <textarea
                  id="mcp-args"
                  className={`${AREA} min-h-16`}
                  placeholder={"/path/to/allowed/dir1\n/path/to/allowed/dir2"}
                  value={form.args}
                  onChange={(e) => put("args", e.target.value)}
                />
              </Field>
              <Field label={t("tools:envVarsKeyValue")} htmlFor="mcp-env" hint={t("tools:envVarsInheritHelp")}>
                <textarea
                  id="mcp-env"
                  className={`${AREA} min-h-16`}
                  placeholder={t("tools:envPlaceholder")}
                  value={form.env}
                  onChange={(e) => put("env", e.target.value)}
                />
              </Field>
              <Field label={t("tools:workingDirectoryOptional")} htmlFor="mcp-cwd" hint={t("tools:cwdHelp")}>
                <input
                  id="mcp-cwd"
                  className={INPUT}
                  placeholder="~/projects/my-project"
                  value={form.cwd}
                  onChange={(e) => put("cwd", e.target.value)}
                />
              </Field>
            </>
          )}
          <Field label={t("tools:toolCallTimeout")} htmlFor="mcp-timeout" hint={t("tools:toolCallTimeoutHelp")}>
            <input
              id="mcp-timeout"
              type="number"
              min={0}
              className={INPUT}
              placeholder="30"
              value={form.timeout}
              onChange={(e) => put("timeout", e.target.value)}
            />
          </Field>
          <SwitchRow
            id="mcp-trust"
            label={t("tools:trustAnnotations")}
            hint={t("tools:trustAnnotationsHelp")}
            checked={form.trustAnnotations}
            onChange={(v) => put("trustAnnotations", v)}
          />
          {form.trustAnnotations && (
            <p role="note" className="rounded-md border border-orange-500/40 bg-orange-500/10 p-2 text-xs">
              {t("tools:trustAnnotationsWarning")}
            </p>
          )}
          <SwitchRow
            id="mcp-2026"
            label={t("tools:prefer2026Protocol")}
            hint={t("tools:prefer2026ProtocolHelp")}
            checked={form.prefer2026}
            onChange={(v) => put("prefer2026", v)}
          />
          <Field label={t("tools:descriptionOptional")} htmlFor="mcp-description">
            <input
              id="mcp-description"
              className={INPUT}
              placeholder={t("tools:descriptionPlaceholder")}
              value={form.description}
              onChange={(e) => put("description", e.target.value)}
            />
          </Field>
          {saveError && (
            <p role="alert" className="text-sm text-destructive" data-testid="mcp-dialog-error">
              {saveError}
            </p>
          )}
          <div className="flex justify-end gap-2">
            <Button variant="outline" disabled={saving} onClick={() => onOpenChange(false)}>
              {t("tools:cancel")}
            </Button>
            <Button type="submit" disabled={!canSave(form) || saving}>
              {saving && <RefreshCw className="size-4 animate-spin" />}
              {server ? t("tools:save") : t("tools:addServer")}
            </Button>
          </div>
        </form>
      )}
    </Dialog>
  );
}

function SwitchRow({
  id,
  label,
  hint,
  checked,
  onChange,
}: {
  id: string;
  label: string;
  hint: string;
  checked: boolean;
  onChange(v: boolean): void;
}) {
  return (
    <div className="flex items-start justify-between gap-4">
      <div className="flex flex-col gap-0.5">
        <label htmlFor={id} className="text-sm font-medium">
          {label}
        </label>
        <p className="text-xs text-muted-foreground">{hint}</p>
      </div>
      <SettingSwitch id={id} checked={checked} onCheckedChange={onChange} />
    </div>
  );
}
