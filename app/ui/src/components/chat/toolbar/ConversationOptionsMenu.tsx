// The conversation options of the toolbar: system prompt, parameters, context size, tools and
// skills, each row showing its current value and opening its dialog.

import { SlidersHorizontal } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { contextLabel, enabledLabel, parametersLabel, systemPromptLabel } from "@/lib/chat/conversationOptions";
import { useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { useMcpStore } from "@/stores/mcpStore";
import { usePresetStore } from "@/stores/presetStore";
import { usePromptStore } from "@/stores/promptStore";
import { useSkillStore } from "@/stores/skillStore";
import { ContextDialog } from "./ContextDialog";
import { ParametersDialog } from "./ParametersDialog";
import { SkillsDialog } from "./SkillsDialog";
import { SystemPromptDialog } from "./SystemPromptDialog";
import { ToolsDialog } from "./ToolsDialog";
import { MenuRow, ToolbarMenu, toolbarButton } from "./ToolbarMenu";

export type OptionsDialog = "systemPrompt" | "parameters" | "context" | "tools" | "skills";

export function ConversationOptionsMenu({
  conversationId,
  hasMessages,
  toolsSupported,
}: {
  conversationId: string;
  hasMessages: boolean;
  toolsSupported: boolean;
}) {
  const { t } = useTranslation();
  const tr = t as unknown as (key: string, o?: Record<string, unknown>) => string;
  const [open, setOpen] = useState(false);
  const [dialog, setDialog] = useState<OptionsDialog | null>(null);
  const settings = useConversationSettingsStore((s) => s.settings[conversationId]);
  const presets = usePresetStore((s) => s.presets);
  const prompts = usePromptStore((s) => s.prompts);
  const servers = useMcpStore((s) => s.servers);
  const skills = useSkillStore((s) => s.skills);

  const openDialog = async (which: OptionsDialog) => {
    setOpen(false);
    // The dialog shows what is stored, so the conversation's settings are read first.
    await useConversationSettingsStore.getState().loadSettings(conversationId);
    setDialog(which);
  };

  const row = (which: OptionsDialog, label: string, value: string, disabled = false, title?: string) => (
    <MenuRow disabled={disabled} title={title} onClick={() => void openDialog(which)} data-conversation-option={which}>
      <span className="flex-1">{label}</span>
      <span className="max-w-32 truncate text-xs text-muted-foreground" data-option-value>
        {value}
      </span>
    </MenuRow>
  );

  const toolTitle = toolsSupported ? undefined : t("chat:toolsUnsupportedByModel");
  return (
    <>
      <ToolbarMenu
        open={open}
        onOpenChange={setOpen}
        trigger={
          <button
            type="button"
            className={toolbarButton}
            aria-label={t("chat:conversationOptions")}
            title={t("chat:conversationOptions")}
            data-conversation-options
          >
            <SlidersHorizontal className="size-3.5" />
          </button>
        }
      >
        {row(
          "systemPrompt",
          t("chat:systemPrompt"),
          systemPromptLabel(settings, prompts, tr),
          hasMessages,
          hasMessages ? t("chat:systemPromptDisabledTooltip") : undefined,
        )}
        {row("parameters", t("chat:parameters"), parametersLabel(settings, presets, tr))}
        {row("context", t("chat:context"), contextLabel(settings?.contextMessageCount ?? null, tr))}
        {row(
          "tools",
          t("chat:toolsAndMcp"),
          enabledLabel(settings?.enabledMcpServerIds ?? [], new Map(servers.map((s) => [s.id, s.name])), tr),
          !toolsSupported,
          toolTitle,
        )}
        {row(
          "skills",
          t("chat:skills"),
          enabledLabel(settings?.enabledSkillIds ?? [], new Map(skills.map((s) => [s.id, s.name])), tr),
          !toolsSupported,
          toolTitle,
        )}
      </ToolbarMenu>
      {dialog === "systemPrompt" && (
        <SystemPromptDialog conversationId={conversationId} onClose={() => setDialog(null)} />
      )}
      {dialog === "parameters" && <ParametersDialog conversationId={conversationId} onClose={() => setDialog(null)} />}
      {dialog === "context" && <ContextDialog conversationId={conversationId} onClose={() => setDialog(null)} />}
      {dialog === "tools" && (
        <ToolsDialog conversationId={conversationId} toolsSupported={toolsSupported} onClose={() => setDialog(null)} />
      )}
      {dialog === "skills" && (
        <SkillsDialog conversationId={conversationId} toolsSupported={toolsSupported} onClose={() => setDialog(null)} />
      )}
    </>
  );
}
