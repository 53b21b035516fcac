import { ChevronDown } from "lucide-react";
import { Collapsible as C } from "radix-ui";
import { useTranslation } from "react-i18next";
import { MenuItem } from "@/components/ui/menu";
import { RowMenu } from "@/components/ui/row-menu";
import { setDefaultPreset, startChatWithPreset } from "@/lib/presetActions";
import { presetSummary } from "@/lib/presetForm";
import type { ParameterPreset } from "@/lib/types";
import { cn } from "@/lib/utils";
import { useLibraryViewStore } from "@/stores/libraryViewStore";
import { usePresetStore } from "@/stores/presetStore";

/** The library's presets: the user's own, then the built-in ones. */
export function PresetList() {
  const { t } = useTranslation();
  const presets = usePresetStore((s) => s.presets);
  const selected = useLibraryViewStore((s) => s.selectedPresetId);
  const { selectPreset: setSelected, editPreset: onEdit } = useLibraryViewStore.getState();
  const mine = presets.filter((p) => !p.is_system);
  const builtIn = presets.filter((p) => p.is_system);

  const row = (p: ParameterPreset) => (
    <div
      key={p.id}
      role="button"
      tabIndex={0}
      data-preset-id={p.id}
      aria-current={selected === p.id || undefined}
      onClick={() => setSelected(p.id)}
      onDoubleClick={() => void startChatWithPreset(p)}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter") void startChatWithPreset(p);
        if (e.key === " ") {
          e.preventDefault();
          setSelected(p.id);
        }
      }}
      className={cn(
        "group flex cursor-pointer items-start gap-2 rounded-md px-3 py-2 hover:bg-sidebar-accent",
        selected === p.id && "bg-sidebar-accent",
      )}
    >
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="flex items-center gap-2 text-sm font-medium">
          <span className="truncate">{p.name}</span>
          {p.is_default && (
            <span className="rounded bg-muted px-1.5 text-[10px] text-muted-foreground">
              {t("sidebar:defaultPresetBadge")}
            </span>
          )}
        </span>
        <span className="truncate text-xs text-muted-foreground">{p.description || presetSummary(p)}</span>
      </div>
      <RowMenu label={t("sidebar:moreActions")}>
        <MenuItem onSelect={() => void startChatWithPreset(p)}>{t("sidebar:useInNewChat")}</MenuItem>
        {!p.is_default && <MenuItem onSelect={() => void setDefaultPreset(p)}>{t("sidebar:setAsDefault")}</MenuItem>}
        {!p.is_system && <MenuItem onSelect={() => onEdit(p)}>{t("common:edit")}</MenuItem>}
      </RowMenu>
    </div>
  );

  const group = (title: string, items: ParameterPreset[], empty?: React.ReactNode) => (
    <C.Root defaultOpen className="flex flex-col">
      <C.Trigger className="group flex items-center gap-1 px-3 py-1 text-xs font-semibold text-muted-foreground">
        <ChevronDown className="size-3 transition-transform group-data-[state=closed]:-rotate-90" />
        {title}
      </C.Trigger>
      <C.Content>{items.length === 0 ? empty : items.map(row)}</C.Content>
    </C.Root>
  );

  return (
    <div className="flex flex-col gap-2 p-2" data-testid="preset-list">
      {group(
        t("sidebar:myPresets"),
        mine,
        <div className="px-3 py-4 text-center">
          <p className="text-sm font-medium">{t("sidebar:noCustomPresets")}</p>
          <p className="text-xs text-muted-foreground">{t("sidebar:noCustomPresetsDescription")}</p>
        </div>,
      )}
      {group(t("sidebar:builtInPreset"), builtIn)}
    </div>
  );
}
