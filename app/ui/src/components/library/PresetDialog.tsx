import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import {
  createRequest,
  formFromPreset,
  newPresetForm,
  parseAdditional,
  parseParameter,
  PRESET_PARAMETERS,
  updateRequest,
  type PresetForm,
} from "@/lib/presetForm";
import type { ParameterPreset } from "@/lib/types";
import { usePresetStore } from "@/stores/presetStore";

const INPUT =
  "h-9 w-full rounded-md border border-input bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring";

export interface PresetDialogProps {
  open: boolean;
  /** The preset to edit, or null to create one. */
  preset: ParameterPreset | null;
  onOpenChange(open: boolean): void;
  onSaved?(preset: ParameterPreset): void;
}

/** Creates or edits a model parameter preset. */
export function PresetDialog({ open, preset, onOpenChange, onSaved }: PresetDialogProps) {
  const { t } = useTranslation();
  const [form, setForm] = useState<PresetForm>(newPresetForm);
  const [isDefault, setIsDefault] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [nameError, setNameError] = useState(false);
  const [saving, setSaving] = useState(false);
  const [openedFor, setOpenedFor] = useState<string | null>(null);
  const key = open ? (preset?.id ?? "new") : null;
  if (key !== openedFor) {
    setOpenedFor(key);
    setForm(preset ? formFromPreset(preset) : newPresetForm());
    setIsDefault(false);
    setError(null);
    setNameError(false);
  }

  const additionalOk = parseAdditional(form.additionalParams) !== null;
  const setParam = (k: string, v: number | undefined) =>
    setForm((f) => {
      const parameters = { ...f.parameters };
      if (v === undefined) delete parameters[k as keyof typeof parameters];
      else parameters[k as keyof typeof parameters] = v;
      return { ...f, parameters };
    });

  const save = async () => {
    if (!form.name.trim()) {
      setNameError(true);
      return;
    }
    setSaving(true);
    try {
      const store = usePresetStore.getState();
      const saved = preset
        ? await store.updatePreset(preset.id, updateRequest(form))
        : await store.createPreset(createRequest(form, isDefault));
      onSaved?.(saved);
      onOpenChange(false);
    } catch (e) {
      logger.error("Failed to save preset:", errorMessage(e));
      setError(errorMessage(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={preset ? t("sidebar:editPreset") : t("sidebar:newPreset")}
      description={t("sidebar:presetDialogDescription")}
      className="max-h-[90vh] max-w-xl overflow-y-auto"
    >
      {error && <p className="rounded-md bg-destructive/10 p-2 text-sm text-destructive">{error}</p>}
      <label className="flex flex-col gap-1.5 text-sm font-medium">
        <span>
          {t("common:name")}
          <span className="text-destructive"> *</span>
        </span>
        <input
          className={INPUT}
          value={form.name}
          placeholder={t("sidebar:presetNameExample")}
          onChange={(e) => {
            setNameError(false);
            setForm((f) => ({ ...f, name: e.target.value }));
          }}
        />
        {nameError && <span className="text-xs font-normal text-destructive">{t("common:nameIsRequired")}</span>}
      </label>
      <label className="flex flex-col gap-1.5 text-sm font-medium">
        {t("common:description")}
        <input
          className={INPUT}
          value={form.description}
          placeholder={t("sidebar:presetDescriptionPlaceholder")}
          onChange={(e) => setForm((f) => ({ ...f, description: e.target.value }))}
        />
      </label>
      <p className="text-xs text-muted-foreground">{t("sidebar:presetParametersHint")}</p>
      {PRESET_PARAMETERS.map((spec) => {
        const value = form.parameters[spec.key];
        const on = value !== undefined;
        return (
          <div key={spec.key} className="flex flex-col gap-1" data-preset-parameter={spec.key}>
            <div className="flex items-center gap-2 text-sm">
              <input
                type="checkbox"
                role="switch"
                aria-label={t(spec.label)}
                checked={on}
                onChange={(e) => setParam(spec.key, e.target.checked ? spec.initial : undefined)}
              />
              <span className="flex-1">{t(spec.label)}</span>
              {on ? (
                <input
                  type="number"
                  className="h-7 w-24 rounded-md border border-input bg-background px-2 text-right text-sm"
                  min={spec.min}
                  max={spec.max}
                  step={spec.step}
                  defaultValue={value}
                  key={value}
                  onBlur={(e) => setParam(spec.key, parseParameter(spec, e.target.value))}
                />
              ) : (
                <span className="text-xs text-muted-foreground">{t("sidebar:providerDefault")}</span>
              )}
            </div>
            <input
              type="range"
              min={spec.min}
              max={spec.max}
              step={spec.step}
              value={value ?? spec.initial}
              disabled={!on}
              aria-label={t(spec.label)}
              onChange={(e) => setParam(spec.key, parseParameter(spec, e.target.value))}
            />
          </div>
        );
      })}
      <label className="flex flex-col gap-1.5 text-sm font-medium">
        {t("sidebar:additionalParametersJson")}
        <textarea
          className="min-h-20 rounded-md border border-input bg-background p-2 font-mono text-xs"
          value={form.additionalParams}
          placeholder={'{\n  "reasoning_effort": "low"\n}'}
          onChange={(e) => setForm((f) => ({ ...f, additionalParams: e.target.value }))}
        />
        <span
          className={
            additionalOk ? "text-xs font-normal text-muted-foreground" : "text-xs font-normal text-destructive"
          }
        >
          {additionalOk ? t("sidebar:additionalParametersHint") : t("sidebar:additionalParametersInvalid")}
        </span>
      </label>
      {!preset && (
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" role="switch" checked={isDefault} onChange={(e) => setIsDefault(e.target.checked)} />
          {t("sidebar:setAsDefaultForNewAssistants")}
        </label>
      )}
      <div className="flex justify-end gap-2">
        <Button variant="outline" onClick={() => onOpenChange(false)}>
          {t("common:cancel")}
        </Button>
        <Button disabled={saving || !additionalOk} onClick={() => void save()}>
          {t("common:save")}
        </Button>
      </div>
    </Dialog>
  );
}
