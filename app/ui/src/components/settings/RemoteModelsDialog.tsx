import { useEffect, useState } from "react";
import { ChevronDown } from "lucide-react";
import { Collapsible as C } from "radix-ui";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { MorphSpinner } from "@/components/ui/morph-spinner";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import {
  filterRemoteModels,
  groupRemoteModels,
  listRemoteModels,
  nextRowId,
  storedName,
  toggleImport,
  type EditorForm,
  type RemoteModel,
  type WorkingModel,
} from "@/lib/providerEditor";
import { useModelStore } from "@/stores/modelStore";

const OPEN_GROUPS_UP_TO = 5;

export interface RemoteModelsDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  form: EditorForm;
  type: string;
  list: WorkingModel[];
  deleted: string[];
  onChange(next: { list: WorkingModel[]; deleted: string[] }): void;
  onAddManually(): void;
}

/** The provider's own model list, to tick the models to import. */
export function RemoteModelsDialog({
  open,
  onOpenChange,
  form,
  type,
  list,
  deleted,
  onChange,
  onAddManually,
}: RemoteModelsDialogProps) {
  const { t } = useTranslation();
  const [query, setQuery] = useState("");
  const [models, setModels] = useState<RemoteModel[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [round, setRound] = useState(0);

  // Each opening (and each retry) clears the search and the former answer and lists again.
  const [wasOpen, setWasOpen] = useState(false);
  if (wasOpen !== open) {
    setWasOpen(open);
    if (open) {
      setQuery("");
      setRound((r) => r + 1);
    }
  }
  const [shownRound, setShownRound] = useState(0);
  if (open && shownRound !== round) {
    setShownRound(round);
    setLoading(true);
    setError(null);
    setModels(null);
  }

  useEffect(() => {
    if (!open || round === 0) return;
    let live = true;
    listRemoteModels(form, t as never).then(
      (found) => {
        if (!live) return;
        setModels(found);
        setLoading(false);
      },
      (e) => {
        if (!live) return;
        logger.error("Error fetching models:", errorMessage(e));
        setError(errorMessage(e));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
    // The listing runs once per round, with the form as it is then.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, round]);
  const run = () => setRound((r) => r + 1);

  const shown = models ? filterRemoteModels(models, query) : [];
  // A custom provider is shown by the name the user gave it, not the blank entry's.
  const providerName = storedName(form);
  const groups = groupRemoteModels(shown, type, providerName, t("providers:other"));
  const imported = new Set(list.map((e) => e.modelId));

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={t("providers:availableModels")}
      description={t("providers:selectModelsFrom", { provider: providerName })}
      className="max-w-2xl"
    >
      <input
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        placeholder={t("providers:searchModels")}
        aria-label={t("providers:searchModels")}
        className="h-9 rounded-md border border-input bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
      />
      <div className="max-h-[50vh] min-h-32 overflow-y-auto" data-testid="remote-models">
        {loading && (
          <div className="flex justify-center py-8">
            <MorphSpinner size={20} />
          </div>
        )}
        {error && (
          <div className="flex flex-col items-center gap-2 py-6 text-center" data-testid="remote-models-error">
            <p className="text-sm font-medium text-destructive">{t("providers:fetchFailed")}</p>
            <p className="text-xs text-muted-foreground">{error}</p>
            <div className="flex gap-2">
              <Button variant="outline" size="sm" onClick={run}>
                {t("common:retry")}
              </Button>
              <Button variant="outline" size="sm" onClick={onAddManually}>
                {t("providers:addManually")}
              </Button>
            </div>
          </div>
        )}
        {models && models.length === 0 && (
          <p className="py-6 text-center text-sm text-muted-foreground">{t("providers:noModelsFound")}</p>
        )}
        {models && models.length > 0 && shown.length === 0 && (
          <p className="py-6 text-center text-sm text-muted-foreground">{t("providers:noModelsMatching", { query })}</p>
        )}
        {groups.map(([name, items]) => (
          <C.Root key={name} defaultOpen={groups.length <= OPEN_GROUPS_UP_TO} className="mb-2">
            <C.Trigger className="group flex w-full items-center gap-2 rounded-md px-2 py-1 text-sm font-medium hover:bg-accent">
              <ChevronDown className="size-4 transition-transform group-data-[state=closed]:-rotate-90" />
              {name}
              <span className="text-xs font-normal text-muted-foreground">
                {items.length} {items.length === 1 ? t("providers:modelUnit") : t("providers:modelsUnit")}
              </span>
            </C.Trigger>
            <C.Content>
              {items.map((m) => (
                <label
                  key={m.id}
                  className="flex cursor-pointer items-start gap-3 rounded-md px-3 py-2 hover:bg-accent"
                  data-remote-model={m.id}
                >
                  <input
                    type="checkbox"
                    className="mt-1"
                    checked={imported.has(m.id)}
                    onChange={() =>
                      onChange(toggleImport(list, deleted, useModelStore.getState().models, m, () => nextRowId(list)))
                    }
                  />
                  <span className="flex min-w-0 flex-col">
                    <span className="text-sm">{m.name || m.id}</span>
                    <span className="font-mono text-xs text-muted-foreground">
                      {m.id}
                      {m.context_length ? ` · ${Math.round(m.context_length / 1000)}K ctx` : ""}
                    </span>
                    {m.description && (
                      <span className="line-clamp-2 text-xs text-muted-foreground">{m.description}</span>
                    )}
                  </span>
                </label>
              ))}
            </C.Content>
          </C.Root>
        ))}
      </div>
      <div className="flex justify-end">
        <Button onClick={() => onOpenChange(false)}>{t("common:ok")}</Button>
      </div>
    </Dialog>
  );
}
