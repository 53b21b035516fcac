import { useCallback, useEffect, useState, type ReactNode } from "react";
import { X } from "lucide-react";
import { toast } from "sonner";
import { useTranslation } from "react-i18next";
import { AlertConfirm } from "@/components/ui/alert-confirm";
import { Button } from "@/components/ui/button";
import { invoke } from "@/lib/bridge";
import { errorMessage, toastError } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { registerReset } from "@/stores/resetRegistry";
import { useSettingsStore } from "@/stores/settingsStore";
import { cn } from "@/lib/utils";

export type PermissionMode = "ask" | "auto" | "yolo";
const MODES: readonly PermissionMode[] = ["ask", "auto", "yolo"];
export const DEFAULT_PERMISSION_MODE_KEY = "default_permission_mode";

/** The stored default mode; anything unknown counts as "ask". */
export function defaultPermissionMode(settings: Record<string, string>): PermissionMode {
  const v = settings[DEFAULT_PERMISSION_MODE_KEY];
  return (MODES as readonly string[]).includes(v) ? (v as PermissionMode) : "ask";
}

export interface SandboxStatus {
  available: boolean;
  backend: "seatbelt" | "bubblewrap" | "landlock" | null;
}

// Whether this computer has a sandbox does not change while the program runs: asked once.
let sandboxStatus: Promise<SandboxStatus> | null = null;
registerReset(() => (sandboxStatus = null));

export function getSandboxStatus(): Promise<SandboxStatus> {
  sandboxStatus ??= invoke("get_sandbox_status").then(
    (v) => {
      const r = (v ?? {}) as Partial<SandboxStatus>;
      return { available: r.available === true, backend: r.backend ?? null };
    },
    (e) => {
      logger.warn("[permission-mode] get_sandbox_status failed:", errorMessage(e));
      return { available: false, backend: null };
    },
  );
  return sandboxStatus;
}

export interface BashEnvironment {
  allowlist: string[];
  passthrough: string[];
  suggestions: string[];
}

/** An environment variable name: ASCII letters, digits and underscores, not starting with a digit. */
export const isVariableName = (name: string) => /^[A-Za-z_][A-Za-z0-9_]*$/.test(name);

function Card({ title, description, children }: { title: string; description?: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex flex-col gap-3 rounded-lg border p-4">
      <div className="flex flex-col gap-1">
        <h3 className="text-sm font-medium">{title}</h3>
        {description && <p className="text-xs text-muted-foreground">{description}</p>}
      </div>
      {children}
    </div>
  );
}

/** The default permission mode, the sandbox, remembered approvals and the shell's environment. */
export function PermissionsSection() {
  const { t } = useTranslation();
  return (
    <section className="flex flex-col gap-4" data-testid="permissions-section">
      <p className="text-sm text-muted-foreground">{t("settings:permissionsSectionDescription")}</p>
      <DefaultModeCard />
      <SandboxCard />
      <RememberedApprovalsCard />
      <BashEnvironmentCard />
    </section>
  );
}

function useSandbox(): SandboxStatus | null {
  const [status, setStatus] = useState<SandboxStatus | null>(null);
  useEffect(() => {
    let live = true;
    void getSandboxStatus().then((s) => live && setStatus(s));
    return () => {
      live = false;
    };
  }, []);
  return status;
}

function DefaultModeCard() {
  const { t } = useTranslation();
  const mode = useSettingsStore((s) => defaultPermissionMode(s.settings));
  const sandbox = useSandbox();
  const [askingYolo, setAskingYolo] = useState(false);

  const save = (value: PermissionMode) =>
    useSettingsStore
      .getState()
      .saveSetting(DEFAULT_PERMISSION_MODE_KEY, value)
      .catch((e) => {
        logger.error("Failed to save the default permission mode:", errorMessage(e));
        toastError(t("common:error"), e);
      });

  const choose = (value: PermissionMode) => {
    if (value === mode) return;
    if (value === "yolo") setAskingYolo(true);
    else void save(value);
  };

  const hint = (m: PermissionMode) => {
    if (m === "auto") return t("chat:permission.mode.autoDefaultHint");
    if (m === "yolo") return t("chat:permission.mode.yoloHint");
    return sandbox?.available ? t("chat:permission.mode.askSandboxHint") : t("chat:permission.mode.askHint");
  };

  return (
    <Card title={t("settings:defaultPermissionMode")} description={t("settings:defaultPermissionModeDescription")}>
      <div role="radiogroup" aria-label={t("settings:defaultPermissionMode")} className="flex flex-col gap-2">
        {MODES.map((m) => (
          <button
            key={m}
            type="button"
            role="radio"
            aria-checked={mode === m}
            data-permission-mode={m}
            onClick={() => choose(m)}
            className={cn(
              "flex flex-col items-start rounded-md border px-3 py-2 text-left hover:bg-accent",
              mode === m && "border-primary bg-accent",
            )}
          >
            <span className="text-sm font-medium">{t(`chat:permission.mode.${m}`)}</span>
            <span className="text-xs text-muted-foreground">{hint(m)}</span>
            {m === "ask" && sandbox?.available && (
              <span className="mt-1 text-xs text-muted-foreground">{t("chat:permission.mode.askSandboxDetail")}</span>
            )}
          </button>
        ))}
      </div>
      <AlertConfirm
        open={askingYolo}
        title={t("settings:defaultPermissionModeYoloTitle")}
        description={t("chat:permission.escalateBody")}
        confirmLabel={t("chat:permission.escalateConfirm")}
        destructive
        onConfirm={() => {
          setAskingYolo(false);
          void save("yolo");
        }}
        onCancel={() => setAskingYolo(false)}
      />
    </Card>
  );
}

function SandboxCard() {
  const { t } = useTranslation();
  const sandbox = useSandbox();
  if (!sandbox) return null;
  const badge = !sandbox.available
    ? t("settings:sandboxNotAvailable")
    : sandbox.backend === "seatbelt"
      ? t("settings:sandboxBackendSeatbelt")
      : sandbox.backend === "landlock"
        ? t("settings:sandboxBackendLandlock")
        : t("settings:sandboxBackendBubblewrap");
  const description = !sandbox.available
    ? t("settings:sandboxStatusUnavailable")
    : sandbox.backend === "landlock"
      ? t("settings:sandboxStatusLandlock")
      : t("settings:sandboxStatusAvailable");
  return (
    <Card title={t("settings:sandboxStatus")} description={description}>
      <span className="self-start rounded border px-2 py-0.5 text-xs font-medium" data-testid="sandbox-badge">
        {badge}
      </span>
    </Card>
  );
}

function RememberedApprovalsCard() {
  const { t } = useTranslation();
  const [count, setCount] = useState<number | null>(null);
  const [clearing, setClearing] = useState(false);

  const read = useCallback(
    () =>
      invoke("count_permission_grants").then(
        (n) => setCount(Number(n)),
        (e) => {
          logger.warn("[RememberedApprovals] count_permission_grants failed:", errorMessage(e));
          setCount(null);
        },
      ),
    [],
  );

  useEffect(() => {
    void read();
  }, [read]);

  const clear = async () => {
    setClearing(true);
    try {
      const removed = Number(await invoke("clear_permission_grants"));
      toast.success(t("settings:rememberedApprovalsCleared", { count: removed }));
    } catch (e) {
      toastError(t("settings:rememberedApprovalsClearFailed"), e);
    } finally {
      setClearing(false);
      await read();
    }
  };

  return (
    <Card title={t("settings:rememberedApprovals")} description={t("settings:rememberedApprovalsDescription")}>
      <div className="flex items-center justify-between gap-2">
        {count !== null && (
          <span className="text-sm" data-testid="remembered-count">
            {t("settings:rememberedApprovalsCount", { count })}
          </span>
        )}
        <Button
          variant="outline"
          size="sm"
          className="ml-auto"
          disabled={clearing || !count}
          onClick={() => void clear()}
        >
          {t("settings:rememberedApprovalsClear")}
        </Button>
      </div>
    </Card>
  );
}

function BashEnvironmentCard() {
  const { t } = useTranslation();
  const [env, setEnv] = useState<BashEnvironment | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    invoke("get_bash_environment").then(
      (v) => live && setEnv(v as BashEnvironment),
      (e) => {
        logger.warn("[BashEnvironment] get_bash_environment failed:", errorMessage(e));
        if (live) setLoadError(errorMessage(e));
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const saveList = async (passthrough: string[]) => {
    try {
      setEnv(await invoke("set_bash_environment", { passthrough }));
    } catch (e) {
      logger.error("[BashEnvironment] set_bash_environment failed:", errorMessage(e));
      toastError(t("settings:bashEnvironmentSaveFailed"), e);
    }
  };

  // Answers whether the name was taken (a valid one, even if already listed), so the field clears.
  const add = (raw: string): boolean => {
    if (!env) return false;
    const v = raw.trim();
    if (!isVariableName(v)) {
      toast.error(t("settings:bashEnvironmentInvalidName", { name: v }));
      return false;
    }
    if (!env.passthrough.includes(v)) void saveList([...env.passthrough, v]);
    return true;
  };

  if (!env) {
    return loadError ? (
      <Card title={t("settings:bashEnvironment")} description={t("settings:bashEnvironmentDescription")}>
        <p role="alert" className="text-sm text-destructive">
          {loadError}
        </p>
      </Card>
    ) : null;
  }
  return (
    <Card title={t("settings:bashEnvironment")} description={t("settings:bashEnvironmentDescription")}>
      <div className="flex flex-wrap items-center gap-1.5 text-xs">
        <span className="text-muted-foreground">{t("settings:bashEnvironmentAlways")}</span>
        {env.allowlist.map((n) => (
          <span key={n} className="rounded bg-muted px-1.5 py-0.5 font-mono">
            {n}
          </span>
        ))}
      </div>
      <div className="flex flex-wrap items-center gap-1.5 text-xs" data-testid="bash-passthrough">
        <span className="text-muted-foreground">{t("settings:bashEnvironmentPassthrough")}</span>
        {env.passthrough.length === 0 && <span>{t("settings:bashEnvironmentNone")}</span>}
        {env.passthrough.map((n) => (
          <span key={n} className="inline-flex items-center gap-1 rounded bg-muted px-1.5 py-0.5 font-mono">
            {n}
            <button
              type="button"
              aria-label={t("settings:bashEnvironmentRemove", { name: n })}
              onClick={() => void saveList(env.passthrough.filter((x) => x !== n))}
            >
              <X className="size-3" />
            </button>
          </span>
        ))}
      </div>
      <AddVariableForm onAdd={add} />
      {env.suggestions.length > 0 && (
        <div className="flex flex-wrap items-center gap-1.5 text-xs">
          <span className="text-muted-foreground">{t("settings:bashEnvironmentSuggested")}</span>
          {env.suggestions.map((n) => (
            <Button key={n} variant="outline" size="sm" className="h-6 font-mono" onClick={() => add(n)}>
              {n}
            </Button>
          ))}
        </div>
      )}
    </Card>
  );
}

/** The name field holds its own text, so typing in it does not redraw the lists above and below. */
function AddVariableForm({ onAdd }: { onAdd(name: string): boolean }) {
  const { t } = useTranslation();
  const [name, setName] = useState("");
  return (
    <form
      className="flex gap-2"
      onSubmit={(e) => {
        e.preventDefault();
        if (onAdd(name)) setName("");
      }}
    >
      <input
        aria-label={t("settings:bashEnvironmentAddLabel")}
        placeholder="JAVA_HOME"
        value={name}
        onChange={(e) => setName(e.target.value)}
        className="h-8 w-56 rounded-md border border-input bg-background px-2 font-mono text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
      />
      <Button type="submit" size="sm" variant="outline" disabled={!name.trim()}>
        {t("settings:bashEnvironmentAdd")}
      </Button>
    </form>
  );
}
