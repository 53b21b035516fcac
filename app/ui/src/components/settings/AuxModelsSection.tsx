import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { Model } from "@/lib/types";
import { getModelCapabilities, useModelStore } from "@/stores/modelStore";
import { useSettingsStore } from "@/stores/settingsStore";

export const AUX_SETTINGS = {
  tiny: "aux_tiny_model_id",
  vision: "aux_vision_model_id",
  review: "auto_review_model_id",
} as const;
type Row = keyof typeof AUX_SETTINGS;

/** Whoever shows a vision fallback or the auto-review status listens for these. */
export const VISION_MODEL_CHANGED = "lumadrift:vision-model-changed";
export const REVIEW_MODEL_CHANGED = "lumadrift:auto-review-model-changed";

/** Models with their provider's type, for the capability look-up. */
function useVisionModels(models: Model[]): Model[] | null {
  const providers = useModelStore((s) => s.providers);
  const [answer, setAnswer] = useState<{ models: Model[]; providers: unknown; found: Model[] } | null>(null);
  useEffect(() => {
    let live = true;
    void Promise.all(
      models.map(async (m) => {
        const type = providers.find((p) => p.id === m.provider_id)?.provider_type;
        if (!type) return null;
        const caps = await getModelCapabilities(type, m.model_id);
        return caps.supports_vision === true ? m : null;
      }),
    ).then((found) => {
      if (live) setAnswer({ models, providers, found: found.filter((m): m is Model => m !== null) });
    });
    return () => {
      live = false;
    };
  }, [models, providers]);
  // Until the look-ups for the current lists have answered, the menu says it is checking.
  return answer && answer.models === models && answer.providers === providers ? answer.found : null;
}

/** The models used for side work: titles and summaries, image descriptions, action review. */
export function AuxModelsSection() {
  const { t } = useTranslation();
  const models = useModelStore((s) => s.models);
  const vision = useVisionModels(models);
  const [values, setValues] = useState<Record<Row, string>>({ tiny: "", vision: "", review: "" });

  useEffect(() => {
    const settings = useSettingsStore.getState();
    void Promise.all(
      (Object.keys(AUX_SETTINGS) as Row[]).map(async (row) => [
        row,
        (await settings.getSetting(AUX_SETTINGS[row])) ?? "",
      ]),
    ).then((pairs) => setValues(Object.fromEntries(pairs) as Record<Row, string>));
  }, []);

  const choose = (row: Row, value: string) => {
    setValues((v) => ({ ...v, [row]: value }));
    useSettingsStore
      .getState()
      .saveSetting(AUX_SETTINGS[row], value)
      .then(() => {
        if (row === "vision") window.dispatchEvent(new Event(VISION_MODEL_CHANGED));
        if (row === "review") window.dispatchEvent(new Event(REVIEW_MODEL_CHANGED));
      })
      .catch((e) => logger.error(`Failed to save auxiliary ${row} model setting:`, errorMessage(e)));
  };

  const rows: { row: Row; label: string; help: string; options: Model[] | null }[] = [
    { row: "tiny", label: t("settings:auxTinyModel"), help: t("settings:chooseModelForTiny"), options: models },
    { row: "vision", label: t("settings:auxVisionModel"), help: t("settings:chooseModelForVision"), options: vision },
    {
      row: "review",
      label: t("settings:auxAutoReviewModel"),
      help: t("settings:chooseModelForAutoReview"),
      options: models,
    },
  ];

  return (
    <section className="flex flex-col gap-5">
      {rows.map(({ row, label, help, options }) => (
        <div key={row} className="flex flex-col gap-1.5">
          <label className="text-sm font-medium" htmlFor={`aux-${row}`}>
            {label}
          </label>
          <select
            id={`aux-${row}`}
            value={values[row]}
            onChange={(e) => choose(row, e.target.value)}
            className="h-9 w-72 rounded-md border border-input bg-background px-2 text-sm"
          >
            <option value="">{t("settings:useCurrentConversationModelDefault")}</option>
            {(options ?? []).map((m) => (
              <option key={m.id} value={m.id}>
                {m.name}
              </option>
            ))}
          </select>
          {row === "vision" && options === null && (
            <p className="text-xs text-muted-foreground">{t("settings:checkingVisionModels")}</p>
          )}
          {row === "vision" && options?.length === 0 && (
            <p className="text-xs text-muted-foreground">{t("settings:noVisionModels")}</p>
          )}
          <p className="text-xs text-muted-foreground">{help}</p>
        </div>
      ))}
    </section>
  );
}
