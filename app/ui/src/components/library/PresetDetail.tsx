// The selected preset's page: its values, who uses it, and its actions.
import { useState } from "react";
import { Copy, MoreHorizontal, Pencil, Star, Trash2 } from "lucide-react";
import { DropdownMenu as DM } from "radix-ui";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { MenuContent, MenuItem } from "@/components/ui/menu";
import { deletePreset, duplicatePreset, setDefaultPreset, startChatWithPreset } from "@/lib/presetActions";
import { PRESET_PARAMETERS } from "@/lib/presetForm";
import { useRelatedConversations } from "@/lib/relatedConversations";
import type { ParameterPreset } from "@/lib/types";
import { dispatchShowSection } from "@/lib/windowEvents";
import { useAssistantStore } from "@/stores/assistantStore";
import { useContactsStore } from "@/stores/contactsStore";
import { useLibraryViewStore } from "@/stores/libraryViewStore";
import { ConfirmDelete, RelatedConversationButton } from "./parts";

const BADGE = "rounded bg-muted px-2 py-0.5 text-xs";

/** Why the preset cannot be deleted, or null when it can. */
export function presetDeleteBlock(preset: ParameterPreset, assistantsUsing: number): "default" | "inUse" | null {
  if (preset.is_default) return "default";
  return assistantsUsing > 0 ? "inUse" : null;
}

export function PresetDetail({ preset }: { preset: ParameterPreset }) {
  const { t } = useTranslation();
  const allAssistants = useAssistantStore((s) => s.assistants);
  const assistants = allAssistants.filter((a) => a.model_parameter_preset_id === preset.id);
  const conversations = useRelatedConversations({
    command: "list_conversation_ids_by_preset",
    args: { presetId: preset.id },
  });
  const [confirming, setConfirming] = useState(false);
  const block = presetDeleteBlock(preset, assistants.length);
  const blockReason =
    block === "default"
      ? t("sidebar:presetDeleteBlockedDefault")
      : block === "inUse"
        ? t("sidebar:presetDeleteBlockedInUse", { count: assistants.length })
        : null;
  const extra = preset.additional_params;
  const hasExtra =
    extra !== null && extra !== undefined && !(typeof extra === "object" && Object.keys(extra).length === 0);

  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col gap-6 overflow-y-auto p-6" data-testid="preset-detail">
      <header className="flex flex-col gap-1">
        <h2 className="text-xl font-semibold" data-testid="preset-detail-name">
          {preset.name}
        </h2>
        {preset.description && <p className="text-sm text-muted-foreground">{preset.description}</p>}
        <div className="flex gap-2">
          <span className={BADGE}>{t(preset.is_system ? "sidebar:builtInPreset" : "sidebar:customPreset")}</span>
          {preset.is_default && <span className={BADGE}>{t("sidebar:defaultPresetBadge")}</span>}
        </div>
      </header>

      <div className="flex items-center gap-2">
        <Button data-testid="use-preset" onClick={() => void startChatWithPreset(preset)}>
          {t("sidebar:useInNewChat")}
        </Button>
        <DM.Root>
          <DM.Trigger asChild>
            <Button variant="ghost" size="icon" aria-label={t("sidebar:moreActions")} data-testid="preset-detail-menu">
              <MoreHorizontal className="size-4" />
            </Button>
          </DM.Trigger>
          <MenuContent align="start" className="min-w-44">
            {!preset.is_system && (
              <MenuItem onSelect={() => useLibraryViewStore.getState().editPreset(preset)} icon={Pencil}>
                {t("common:edit")}
              </MenuItem>
            )}
            <MenuItem
              onSelect={() =>
                void duplicatePreset(preset).then(
                  (copy) => copy && useLibraryViewStore.getState().selectPreset(copy.id),
                )
              }
              icon={Copy}
            >
              {t("sidebar:duplicate")}
            </MenuItem>
            {!preset.is_default && (
              <MenuItem onSelect={() => void setDefaultPreset(preset)} icon={Star}>
                {t("sidebar:setAsDefault")}
              </MenuItem>
            )}
            {!preset.is_system && (
              <DM.Item
                disabled={block !== null}
                onSelect={() => setConfirming(true)}
                className="flex cursor-pointer flex-col items-start gap-0.5 rounded-sm px-2 py-1.5 text-destructive outline-none data-[disabled]:cursor-not-allowed data-[disabled]:opacity-60 data-[highlighted]:bg-accent"
              >
                <span className="flex items-center gap-2">
                  <Trash2 className="size-4" />
                  {t("common:delete")}
                </span>
                {blockReason && (
                  <span className="text-xs text-muted-foreground" data-testid="preset-delete-blocked">
                    {blockReason}
                  </span>
                )}
              </DM.Item>
            )}
          </MenuContent>
        </DM.Root>
      </div>

      <section className="flex flex-col">
        <h3 className="mb-1 text-sm font-medium">{t("sidebar:presetParameters")}</h3>
        {PRESET_PARAMETERS.map((spec) => {
          const value = preset[spec.key];
          return (
            <div key={spec.key} className="flex justify-between gap-4 py-1 text-sm" data-preset-parameter={spec.key}>
              <span className="text-muted-foreground">{t(spec.label)}</span>
              <span>{typeof value === "number" ? String(value) : t("sidebar:providerDefault")}</span>
            </div>
          );
        })}
        {preset.is_system && <p className="mt-2 text-xs text-muted-foreground">{t("sidebar:builtInPresetHint")}</p>}
      </section>

      {hasExtra && (
        <section className="flex flex-col gap-2">
          <h3 className="text-sm font-medium">{t("sidebar:additionalParameters")}</h3>
          <pre className="rounded-md border bg-muted/30 p-3 font-mono text-xs whitespace-pre-wrap">
            {JSON.stringify(extra, null, 2)}
          </pre>
        </section>
      )}

      <section className="flex flex-col gap-1">
        <h3 className="text-sm font-medium">{t("sidebar:usedByAssistants")}</h3>
        {assistants.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t("sidebar:noPresetAssistants")}</p>
        ) : (
          assistants.map((a) => (
            <button
              key={a.id}
              type="button"
              data-preset-assistant={a.id}
              className="truncate rounded-md px-2 py-1 text-left text-sm hover:bg-accent"
              onClick={() => {
                useContactsStore.getState().selectContact("assistant", a.id);
                dispatchShowSection("contacts");
              }}
            >
              {a.name}
            </button>
          ))
        )}
      </section>

      <section className="flex flex-col gap-1">
        <h3 className="text-sm font-medium">{t("sidebar:usedInConversations")}</h3>
        {conversations.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t("sidebar:noPresetConversations")}</p>
        ) : (
          conversations.map((c) => <RelatedConversationButton key={c.id} conversation={c} onOpen={() => {}} />)
        )}
      </section>

      <ConfirmDelete
        open={confirming}
        title={t("sidebar:deletePreset")}
        description={t("sidebar:confirmDeletePreset", { name: `"${preset.name}"` })}
        onConfirm={() => {
          void deletePreset(preset).then((ok) => ok && useLibraryViewStore.getState().selectPreset(null));
        }}
        onClose={() => setConfirming(false)}
      />
    </div>
  );
}
