// Sampling parameters of a conversation: provider defaults, a preset, or custom values.

import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Tabs } from "radix-ui";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import {
  PARAMETER_RANGES,
  initialParameters,
  orderPresets,
  parameterValue,
  type ParameterName,
} from "@/lib/chat/conversationOptions";
import { cn } from "@/lib/utils";
import { useConversationSettingsStore } from "@/stores/conversationSettingsStore";
import { usePresetStore } from "@/stores/presetStore";

const LABELS: Record<ParameterName, string> = {
  temperature: "chat:temperature",
  top_p: "chat:topP",
  max_tokens: "chat:maxTokens",
  frequency_penalty: "chat:frequencyPenalty",
  presence_penalty: "chat:presencePenalty",
};

export function ParametersDialog({ conversationId, onClose }: { conversationId: string; onClose(): void }) {
  const { t } = useTranslation();
  const tr = t as unknown as (key: string, o?: Record<string, unknown>) => string;
  const settings = useConversationSettingsStore((s) => s.settings[conversationId]);
  const presets = usePresetStore((s) => s.presets);
  const [tab, setTab] = useState(settings?.useCustomParameters ? "custom" : "presets");
  const [values, setValues] = useState(() => initialParameters(settings?.parameterOverrides ?? {}));
  const [texts, setTexts] = useState<Partial<Record<ParameterName, string>>>({});

  useEffect(() => {
    void usePresetStore.getState().ensureLoaded();
  }, []);

  const store = useConversationSettingsStore.getState();
  const selected = settings?.useCustomParameters
    ? "custom"
    : (settings?.selectedPresetId ?? (settings?.useProviderDefaults === false ? null : "default"));

  const pickDefault = async () => {
    await store.setUseProviderDefaults(conversationId, true);
    onClose();
  };
  const pickPreset = async (id: string) => {
    await store.setSelectedPresetId(conversationId, id);
    onClose();
  };
  const apply = async () => {
    await store.setUseCustomParameters(conversationId, true);
    await store.setParameterOverrides(conversationId, values);
    onClose();
  };

  const card = (
    key: string,
    title: string,
    description: string | null | undefined,
    lines: string[],
    pick: () => void,
  ) => (
    <button
      key={key}
      type="button"
      onClick={pick}
      className={cn("flex flex-col items-start gap-0.5 rounded-md border px-3 py-2 text-left hover:bg-muted", {
        "border-primary bg-muted": selected === key,
      })}
      data-preset-card={key}
    >
      <span className="text-sm font-medium">{title}</span>
      {description && <span className="text-xs text-muted-foreground">{description}</span>}
      {lines.length > 0 && <span className="text-xs text-muted-foreground">{lines.join(" · ")}</span>}
    </button>
  );

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={t("chat:modelParameters")}
      description={t("chat:configureParameters")}
    >
      <Tabs.Root value={tab} onValueChange={setTab} className="flex flex-col gap-3" data-parameters-dialog>
        <Tabs.List className="flex gap-1 rounded-md bg-muted p-1 text-sm">
          {(settings?.useCustomParameters ? ["custom", "presets"] : ["presets", "custom"]).map((k) => (
            <Tabs.Trigger
              key={k}
              value={k}
              className="flex-1 rounded px-2 py-1 data-[state=active]:bg-background data-[state=active]:shadow-sm"
            >
              {tr(`chat:${k}`)}
            </Tabs.Trigger>
          ))}
        </Tabs.List>
        <Tabs.Content value="presets" className="flex max-h-80 flex-col gap-2 overflow-y-auto">
          {card("default", t("chat:default"), t("chat:useProviderDefaults"), [], () => void pickDefault())}
          {orderPresets(presets).map((p) =>
            card(
              p.id,
              p.name,
              p.description,
              [
                p.temperature != null ? tr("chat:temp", { value: p.temperature }) : null,
                p.top_p != null ? tr("chat:topPValue", { value: p.top_p }) : null,
                p.max_tokens != null ? tr("chat:maxTokensValue", { value: p.max_tokens }) : null,
              ].filter((l): l is string => l !== null),
              () => void pickPreset(p.id),
            ),
          )}
        </Tabs.Content>
        <Tabs.Content value="custom" className="flex flex-col gap-3">
          {PARAMETER_RANGES.map((r) => (
            <label key={r.name} className="flex flex-col gap-1 text-sm">
              <span className="flex items-center justify-between">
                <span>{tr(LABELS[r.name])}</span>
                <input
                  type="number"
                  min={r.min}
                  max={r.max}
                  step={r.step}
                  value={texts[r.name] ?? String(values[r.name])}
                  onChange={(e) => setTexts((v) => ({ ...v, [r.name]: e.target.value }))}
                  onBlur={(e) => {
                    const v = parameterValue(r, e.target.value);
                    setValues((old) => ({ ...old, [r.name]: v }));
                    setTexts((old) => ({ ...old, [r.name]: undefined }));
                  }}
                  className="w-24 rounded border bg-transparent px-2 py-0.5 text-right"
                  data-parameter-field={r.name}
                />
              </span>
              <input
                type="range"
                min={r.min}
                max={r.max}
                step={r.step}
                value={values[r.name]}
                onChange={(e) => setValues((old) => ({ ...old, [r.name]: parameterValue(r, e.target.value) }))}
              />
            </label>
          ))}
          <div className="flex justify-end gap-2">
            <Button variant="outline" onClick={onClose}>
              {t("common:cancel")}
            </Button>
            <Button onClick={() => void apply()}>{t("common:apply")}</Button>
          </div>
        </Tabs.Content>
      </Tabs.Root>
    </Dialog>
  );
}
