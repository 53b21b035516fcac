// The translator's pop-up pickers: its model, a language from a searchable list, and the user's
// two main languages.

import { Command } from "cmdk";
import { ArrowLeftRight, Check, ChevronDown } from "lucide-react";
import { Popover } from "radix-ui";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { displayName, englishName, LANGUAGES, nativeName } from "@/lib/translation";
import type { Model } from "@/lib/types";
import { cn } from "@/lib/utils";
import { useModelStore } from "@/stores/modelStore";
import { useTranslationStore } from "@/stores/translationStore";

const POPOVER = "z-50 rounded-md border bg-popover p-1 text-sm text-popover-foreground shadow-md";
const ITEM =
  "flex cursor-pointer items-center gap-2 rounded-sm px-2 py-1.5 outline-none data-[selected=true]:bg-accent";

/** The interface language's name of a translation language. */
export function useLanguageName() {
  const { i18n } = useTranslation();
  return (code: string) => displayName(code, i18n.language || "en");
}

export function ModelPicker({
  open,
  onOpenChange,
  disabled,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  disabled: boolean;
}) {
  const { t } = useTranslation();
  const selected = useTranslationStore((s) => s.selectedModel);
  const models = useModelStore((s) => s.models);
  const providers = useModelStore((s) => s.providers);
  const live = models.filter((m) => !m.is_deleted);
  const starred = live.filter((m) => m.is_starred);
  const groups = providers
    .map((p) => ({ id: p.id, name: p.name, models: live.filter((m) => m.provider_id === p.id) }))
    .filter((g) => g.models.length > 0);
  if (starred.length > 0) groups.unshift({ id: "starred", name: t("sidebar:starred"), models: starred });

  const choose = (m: Model) => {
    useTranslationStore.getState().setSelectedModel(m);
    onOpenChange(false);
  };

  return (
    <Popover.Root open={open} onOpenChange={onOpenChange}>
      <Popover.Trigger asChild>
        <Button variant="outline" size="sm" disabled={disabled} className="max-w-64" data-translation-model-picker>
          <span className="truncate">{selected ? selected.name : t("sidebar:selectModel")}</span>
          <ChevronDown className="size-3" />
        </Button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content align="start" className={cn(POPOVER, "w-72")}>
          <Command>
            <Command.Input
              placeholder={t("sidebar:searchModel")}
              className="mb-1 h-8 w-full rounded-md border border-input bg-background px-2 text-sm outline-none"
            />
            <Command.List className="max-h-72 overflow-y-auto">
              <Command.Empty className="p-2 text-muted-foreground">{t("sidebar:noModelFound")}</Command.Empty>
              {groups.map((g) => (
                <Command.Group
                  key={g.id}
                  heading={g.name}
                  className="[&_[cmdk-group-heading]]:px-2 [&_[cmdk-group-heading]]:py-1 [&_[cmdk-group-heading]]:text-xs [&_[cmdk-group-heading]]:text-muted-foreground"
                >
                  {g.models.map((m) => (
                    <Command.Item
                      key={`${g.id}/${m.id}`}
                      value={`${g.id}/${m.id}`}
                      keywords={[m.name, m.model_id]}
                      onSelect={() => choose(m)}
                      className={ITEM}
                      data-translation-model={m.model_id}
                    >
                      <span className="truncate">{m.name}</span>
                      {selected?.id === m.id && <Check className="ml-auto size-3.5" />}
                    </Command.Item>
                  ))}
                </Command.Group>
              ))}
            </Command.List>
          </Command>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

/** A searchable list of languages; `recent` are listed first, `exclude` are left out. */
export function LanguageList({
  onChoose,
  recent = [],
  exclude = [],
  withAuto,
  footer,
}: {
  onChoose(code: string): void;
  recent?: string[];
  exclude?: (string | null)[];
  withAuto?: boolean;
  footer?: ReactNode;
}) {
  const { t } = useTranslation();
  const name = useLanguageName();
  const shown = LANGUAGES.filter((l) => !exclude.includes(l.code));
  const recents = recent.filter((c) => !exclude.includes(c));
  const item = (code: string, group: string) => (
    <Command.Item
      key={`${group}/${code}`}
      value={`${group}/${code}`}
      keywords={[code, englishName(code), name(code), nativeName(code)]}
      onSelect={() => onChoose(code)}
      className={ITEM}
      data-language-option={code}
    >
      {name(code)}
    </Command.Item>
  );
  return (
    <Command>
      <Command.Input
        autoFocus
        placeholder={t("sidebar:searchLanguage")}
        className="mb-1 h-8 w-full rounded-md border border-input bg-background px-2 text-sm outline-none"
      />
      <Command.List className="max-h-72 overflow-y-auto">
        <Command.Empty className="p-2 text-muted-foreground">{t("sidebar:noLanguageFound")}</Command.Empty>
        {withAuto && (
          <Command.Item
            value="auto"
            keywords={[t("sidebar:autoDetect")]}
            onSelect={() => onChoose("auto")}
            className={ITEM}
          >
            {t("sidebar:autoDetect")}
          </Command.Item>
        )}
        {recents.length > 0 && (
          <Command.Group heading={t("sidebar:recentLanguages")} className="text-xs text-muted-foreground">
            {recents.map((c) => item(c, "recent"))}
          </Command.Group>
        )}
        <Command.Group
          heading={recents.length > 0 ? t("sidebar:allLanguages") : undefined}
          className="text-xs text-muted-foreground"
        >
          {shown.map((l) => item(l.code, "all"))}
        </Command.Group>
      </Command.List>
      {footer}
    </Command>
  );
}

/** A button opening a language list in a popover. */
export function LanguageMenu({
  trigger,
  title,
  ...list
}: {
  trigger: ReactNode;
  title?: string;
} & Parameters<typeof LanguageList>[0]) {
  const [open, setOpen] = useState(false);
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>{trigger}</Popover.Trigger>
      <Popover.Portal>
        <Popover.Content side="top" align="start" className={cn(POPOVER, "w-64")}>
          {title && <p className="px-2 py-1 text-xs font-medium">{title}</p>}
          <LanguageList
            {...list}
            onChoose={(c) => {
              setOpen(false);
              list.onChoose(c);
            }}
          />
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

function LanguageSelect({
  value,
  onChange,
  label,
  description,
  placeholder,
}: {
  value: string | null;
  onChange(code: string): void;
  label: string;
  description: string;
  placeholder?: string;
}) {
  const name = useLanguageName();
  return (
    <label className="grid gap-1">
      <span className="text-sm font-medium">{label}</span>
      <span className="text-xs text-muted-foreground">{description}</span>
      <select
        value={value ?? ""}
        onChange={(e) => onChange(e.target.value)}
        aria-label={label}
        className="h-8 rounded-md border border-input bg-background px-2 text-sm"
      >
        {value === null && <option value="">{placeholder}</option>}
        {LANGUAGES.map((l) => (
          <option key={l.code} value={l.code}>
            {name(l.code)}
          </option>
        ))}
      </select>
    </label>
  );
}

export function LanguageSettings({
  open,
  onOpenChange,
  trigger,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  trigger: ReactNode;
}) {
  const { t } = useTranslation();
  const primary = useTranslationStore((s) => s.primaryLanguage);
  const secondary = useTranslationStore((s) => s.secondaryLanguage);
  const store = useTranslationStore.getState;
  return (
    <Popover.Root open={open} onOpenChange={onOpenChange}>
      <Popover.Trigger asChild>{trigger}</Popover.Trigger>
      <Popover.Portal>
        <Popover.Content align="end" className={cn(POPOVER, "grid w-72 gap-3 p-3")} data-language-settings>
          <p className="font-semibold">{t("sidebar:yourLanguages")}</p>
          <LanguageSelect
            value={primary}
            onChange={(c) => store().setPrimaryLanguage(c)}
            label={t("sidebar:primaryLanguage")}
            description={t("sidebar:primaryLanguageDescription")}
          />
          <LanguageSelect
            value={secondary}
            onChange={(c) => store().setSecondaryLanguage(c)}
            label={t("sidebar:secondaryLanguage")}
            description={t("sidebar:secondaryLanguageDescription")}
            placeholder={t("sidebar:notSet")}
          />
          <Button variant="outline" size="sm" disabled={!secondary} onClick={() => store().swapPrimaryAndSecondary()}>
            <ArrowLeftRight className="size-4" />
            {t("sidebar:swapLanguages")}
          </Button>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
