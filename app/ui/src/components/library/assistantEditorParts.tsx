// The widgets the assistant editor's pages share: a labelled field, a row of choices, a toggle row.
import { type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { sameSet, type AssistantForm, type EditorPromptMode } from "@/lib/library";

export interface PromptChoice {
  mode: EditorPromptMode;
  promptId: string | null;
}

export interface PageProps {
  form: AssistantForm;
  setForm(changes: Partial<AssistantForm>): void;
}

export function Field({ label, note, children }: { label: string; note?: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <span className="text-sm font-medium">{label}</span>
      {children}
      {note && <span className="text-xs text-muted-foreground">{note}</span>}
    </div>
  );
}

export function SelectionButtons({
  enabledIds,
  selected,
  onChange,
  enableLabel,
  disableLabel,
  everyEnabled,
}: {
  enabledIds: string[];
  selected: string[];
  onChange(ids: string[]): void;
  enableLabel: string;
  disableLabel: string;
  /** The globally enabled set, for "Reset to Global". */
  everyEnabled: string[];
}) {
  const { t } = useTranslation();
  const chosen = new Set(selected);
  const allOn = enabledIds.every((id) => chosen.has(id));
  const noneOn = !enabledIds.some((id) => chosen.has(id));
  return (
    <div className="flex flex-wrap gap-2">
      <Button
        size="sm"
        variant="outline"
        disabled={allOn}
        onClick={() => onChange([...new Set([...selected, ...enabledIds])])}
      >
        {enableLabel}
      </Button>
      <Button
        size="sm"
        variant="outline"
        disabled={noneOn}
        onClick={() => onChange(selected.filter((id) => !enabledIds.includes(id)))}
      >
        {disableLabel}
      </Button>
      {!sameSet(selected, everyEnabled) && (
        <Button size="sm" variant="ghost" onClick={() => onChange([...everyEnabled])}>
          {t("assistants:resetToGlobal")}
        </Button>
      )}
    </div>
  );
}

export function ToggleRow({
  id,
  icon,
  name,
  description,
  extra,
  enabled,
  checked,
  onToggle,
  disabledTip,
}: {
  id: string;
  icon?: ReactNode;
  name: string;
  description?: string | null;
  extra?: string | null;
  enabled: boolean;
  checked: boolean;
  onToggle(on: boolean): void;
  disabledTip: string;
}) {
  const { t } = useTranslation();
  const toggle = (
    <input
      type="checkbox"
      role="switch"
      data-toggle={id}
      checked={enabled && checked}
      disabled={!enabled}
      onChange={(e) => onToggle(e.target.checked)}
      className="size-4 accent-primary"
    />
  );
  return (
    <div className="flex items-start gap-3 rounded-md border p-3">
      {icon}
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="text-sm font-medium">{name}</span>
        {description && <span className="text-xs text-muted-foreground">{description}</span>}
        {extra && <span className="truncate font-mono text-xs text-muted-foreground">{extra}</span>}
        {!enabled && <span className="text-xs text-amber-600">{t("assistants:disabledInSettings")}</span>}
      </div>
      {enabled ? toggle : <Tooltip content={disabledTip}>{<span>{toggle}</span>}</Tooltip>}
    </div>
  );
}
