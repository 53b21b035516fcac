// The assistant editor's model page: the model and the preset it starts with.
import { useState } from "react";
import { Check } from "lucide-react";
import { useTranslation } from "react-i18next";
import { groupModels } from "@/lib/library";
import { presetSummary } from "@/lib/presetForm";
import { cn } from "@/lib/utils";
import { useModelStore } from "@/stores/modelStore";
import { usePresetStore } from "@/stores/presetStore";
import { inputClass } from "./parts";
import { Field, type PageProps } from "./assistantEditorParts";

export function ModelPage({ form, setForm }: PageProps) {
  const { t } = useTranslation();
  const models = useModelStore((s) => s.models);
  const providers = useModelStore((s) => s.providers);
  const presets = usePresetStore((s) => s.presets);
  const [query, setQuery] = useState("");
  const groups = groupModels(models, providers, query, t("assistants:unknownProvider"));
  const presetMissing = form.presetId !== null && !presets.some((p) => p.id === form.presetId);
  return (
    <>
      <Field label={t("assistants:model")} note={t("assistants:selectAiModel")}>
        <div className="flex flex-col gap-1 rounded-md border p-1">
          <input
            value={query}
            placeholder={t("assistants:searchModels")}
            onChange={(e) => setQuery(e.target.value)}
            className="h-8 rounded-sm border-b bg-transparent px-2 text-sm outline-none"
          />
          <div className="max-h-64 overflow-y-auto">
            {groups.length === 0 ? (
              <p className="px-2 py-1.5 text-xs text-muted-foreground">{t("assistants:noModelsFound")}</p>
            ) : (
              groups.map((g) => (
                <div key={g.provider}>
                  <p className="px-2 py-1 text-xs font-semibold text-muted-foreground">{g.provider}</p>
                  {g.models.map((m) => (
                    <button
                      key={m.id}
                      type="button"
                      data-pick-model={m.id}
                      aria-pressed={form.modelId === m.id}
                      onClick={() => setForm({ modelId: m.id })}
                      className="flex w-full items-center gap-2 rounded-sm px-2 py-1.5 text-left text-sm hover:bg-accent"
                    >
                      <Check className={cn("size-4 shrink-0", form.modelId !== m.id && "invisible")} />
                      <span className="truncate">{m.name}</span>
                    </button>
                  ))}
                </div>
              ))
            )}
          </div>
        </div>
      </Field>
      <Field label={t("assistants:parameterPreset")} note={t("assistants:parameterPresetDescription")}>
        <select
          className={inputClass}
          data-field="preset"
          value={presetMissing ? "__missing" : (form.presetId ?? "")}
          onChange={(e) => setForm({ presetId: e.target.value || null })}
        >
          {presetMissing && (
            <option value="__missing" disabled>
              {t("assistants:presetUnavailable")}
            </option>
          )}
          {presets.map((p) => (
            <option key={p.id} value={p.id}>
              {p.is_default ? t("assistants:defaultPresetLabel", { name: p.name }) : p.name}
              {presetSummary(p) ? ` · ${presetSummary(p)}` : ""}
            </option>
          ))}
          <option value="">{t("assistants:noPreset")}</option>
        </select>
      </Field>
    </>
  );
}
