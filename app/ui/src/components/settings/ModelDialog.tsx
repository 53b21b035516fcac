import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import type { WorkingModel } from "@/lib/providerEditor";
import { INPUT } from "./providerFields";

/** Adds a model to the provider's list by its id, or edits a row's id and name. */
export function ModelDialog({
  mode,
  open,
  row,
  list,
  onClose,
  onSave,
}: {
  mode: "add" | "edit";
  open: boolean;
  row?: WorkingModel | null;
  list: WorkingModel[];
  onClose(): void;
  onSave(modelId: string, displayName: string): void;
}) {
  const { t } = useTranslation();
  const [modelId, setModelId] = useState("");
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [openedFor, setOpenedFor] = useState<string | null>(null);
  const key = open ? (row?.id ?? "new") : null;
  if (key !== openedFor) {
    setOpenedFor(key);
    setModelId(row?.modelId ?? "");
    setName(row?.displayName ?? "");
    setError(null);
  }
  const submit = () => {
    const id = modelId.trim();
    const display = name.trim();
    if (!id) return setError(t("providers:modelIdRequired"));
    if (mode === "edit" && !display) return setError(t("providers:displayNameRequired"));
    if (mode === "add" && list.some((e) => e.modelId === id)) return setError(t("providers:modelAlreadyExists"));
    onSave(id, display);
    onClose();
  };
  const title = mode === "add" ? t("providers:addModelManually") : t("providers:editModel");
  const description = mode === "add" ? t("providers:enterModelIdentifier") : t("providers:modifyModelDetails");
  const inputs = useMemo(() => ({ id: `model-id-${mode}`, name: `model-name-${mode}` }), [mode]);
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()} title={title} description={description}>
      <form
        className="flex flex-col gap-3"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <label className="flex flex-col gap-1.5 text-sm" htmlFor={inputs.id}>
          {t("providers:modelId")}
          <input
            id={inputs.id}
            autoFocus
            className={INPUT}
            value={modelId}
            placeholder={t("providers:modelIdPlaceholder")}
            onChange={(e) => setModelId(e.target.value)}
          />
        </label>
        <label className="flex flex-col gap-1.5 text-sm" htmlFor={inputs.name}>
          {mode === "add" ? t("providers:displayNameOptional") : t("providers:displayName")}
          <input
            id={inputs.name}
            className={INPUT}
            value={name}
            placeholder={t("providers:displayNamePlaceholder")}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        {error && <p className="text-xs text-destructive">{error}</p>}
        <div className="flex justify-end gap-2">
          <Button variant="outline" onClick={onClose}>
            {t("common:cancel")}
          </Button>
          <Button type="submit">{mode === "add" ? t("common:add") : t("common:save")}</Button>
        </div>
      </form>
    </Dialog>
  );
}
