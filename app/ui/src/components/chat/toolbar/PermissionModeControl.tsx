// The conversation's permission mode: how tool calls are approved (ask, an automatic reviewer, or
// no review at all). Full access is stored only after an explicit confirmation.

import { Bot, ShieldCheck, ShieldOff } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { AlertConfirm } from "@/components/ui/alert-confirm";
import { getSandboxStatus } from "@/components/settings/tools/PermissionsSection";
import {
  PERMISSION_MODES,
  effectiveMode,
  modeChange,
  modeHintKey,
  useAutoReviewStatus,
} from "@/lib/chat/permissionMode";
import { errorMessage } from "@/lib/errors";
import { useConversationSettingsStore, type PermissionMode } from "@/stores/conversationSettingsStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useSettingsStore } from "@/stores/settingsStore";
import { MenuRow, ToolbarMenu, toolbarButton } from "./ToolbarMenu";

const ICONS = { ask: ShieldCheck, auto: Bot, yolo: ShieldOff } as const;

function useSandboxAvailable(): boolean {
  const [available, setAvailable] = useState(false);
  useEffect(() => {
    let live = true;
    void getSandboxStatus().then((s) => live && setAvailable(s.available));
    return () => {
      live = false;
    };
  }, []);
  return available;
}

export function PermissionModeControl({ conversationId }: { conversationId: string }) {
  const { t } = useTranslation();
  const tr = t as unknown as (key: string) => string;
  const [open, setOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const stored = useConversationSettingsStore((s) => s.settings[conversationId]?.permissionMode);
  const defaultMode = useSettingsStore((s) => s.settings.default_permission_mode);
  const modelDbId = useConversationStore((s) =>
    s.selectedAssistant ? (s.selectedAssistant.model_id ?? null) : (s.selectedModel?.id ?? null),
  );
  const chosen = effectiveMode(stored, defaultMode, null);
  const { status, pending } = useAutoReviewStatus(modelDbId, chosen === "auto");
  const sandbox = useSandboxAvailable();
  const mode = effectiveMode(stored, defaultMode, status);
  const autoUnavailable = status?.resolution === "ask";
  const Icon = ICONS[mode];

  const store = (next: PermissionMode) =>
    useConversationSettingsStore
      .getState()
      .setPermissionMode(conversationId, next)
      .catch((e) => toast.error(t("common:error"), { description: errorMessage(e) }));

  const choose = (next: PermissionMode) => {
    setOpen(false);
    const change = modeChange(mode, next);
    if (change === "confirm") setConfirming(true);
    else if (change === "store") void store(next);
  };

  return (
    <>
      <ToolbarMenu
        open={open}
        onOpenChange={setOpen}
        className="w-80"
        trigger={
          <button
            type="button"
            className={toolbarButton}
            title={t("chat:permission.title")}
            data-permission-mode-button={mode}
            data-permission-mode-checking={mode === "auto" && pending ? "" : undefined}
          >
            <Icon className="size-3.5" />
            <span>
              {mode === "auto" && pending ? t("chat:permission.mode.autoChecking") : tr(`chat:permission.mode.${mode}`)}
            </span>
          </button>
        }
      >
        {PERMISSION_MODES.map((m) => {
          const ModeIcon = ICONS[m];
          const disabled = m === "auto" && autoUnavailable;
          return (
            <MenuRow
              key={m}
              disabled={disabled}
              title={disabled ? (status?.reason ?? undefined) : undefined}
              onClick={() => choose(m)}
              className={m === mode ? "bg-muted" : undefined}
              data-permission-mode-option={m}
            >
              <ModeIcon className="size-4 shrink-0" />
              <span className="flex flex-col">
                <span className="font-medium">{tr(`chat:permission.mode.${m}`)}</span>
                <span className="text-xs text-muted-foreground">{tr(modeHintKey(m, sandbox, status))}</span>
              </span>
            </MenuRow>
          );
        })}
      </ToolbarMenu>
      <AlertConfirm
        open={confirming}
        title={t("chat:permission.escalateTitle")}
        description={t("chat:permission.escalateBody")}
        confirmLabel={t("chat:permission.escalateConfirm")}
        destructive
        onConfirm={() => {
          setConfirming(false);
          void store("yolo");
        }}
        onCancel={() => setConfirming(false)}
      />
    </>
  );
}
