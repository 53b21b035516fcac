import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { AlertTriangle, Check, Eye, EyeOff, MoreHorizontal, Plus } from "lucide-react";
import { DropdownMenu as DM } from "radix-ui";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { MenuContent, MenuItem } from "@/components/ui/menu";
import { MorphSpinner } from "@/components/ui/morph-spinner";
import { Tooltip } from "@/components/ui/tooltip";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import {
  catalogEntry,
  CUSTOM_ENTRY,
  isCustomType,
  isListingCapable,
  PROVIDER_CATALOG,
  type CatalogEntry,
} from "@/lib/providerCatalog";
import {
  hasChanges,
  keyOptional,
  keyOptionalFor,
  nextRowId,
  saveProvider,
  storedType,
  testConnection,
  type ApiStyle,
  type ConnectionResult,
  type LoadedValues,
  type WorkingModel,
} from "@/lib/providerEditor";
import type { Model, Provider } from "@/lib/types";
import { providerLogo } from "@/lib/logos";
import { cn } from "@/lib/utils";
import { showNeedsModelsToast } from "@/lib/needsModelsToast";
import { useModelStore } from "@/stores/modelStore";
import { LogoImage } from "@/components/ui/avatar";
import { useStore } from "zustand";
import {
  blankFields,
  FieldInput,
  FieldSelect,
  formOf,
  INPUT,
  useKeyMissing,
  useProviderFieldStore,
  type ProviderFieldStore,
} from "./providerFields";
import { ModelDialog } from "./ModelDialog";
import { RemoteModelsDialog } from "./RemoteModelsDialog";

const CONNECTION_OK_MS = 5000;

type TestState =
  { kind: "idle" } | { kind: "checking" } | { kind: "ok"; latency: number } | { kind: "failed"; error: string };

/** The provider type's mark, else the first letter of its name in a small rounded square. */
function ProviderLogo({ name, type }: { name: string; type: string }) {
  const logo = providerLogo(type);
  if (logo) return <LogoImage logo={logo} size={5} />;
  return (
    <span className="flex size-5 shrink-0 items-center justify-center rounded bg-muted text-[10px] font-semibold">
      {Array.from(name)[0]?.toUpperCase()}
    </span>
  );
}

export interface ProviderEditorProps {
  /** A stored provider to open on (once, after the data has loaded). */
  initialProviderId?: string | null;
  /** Called after a save that leaves the provider with models to chat with. */
  onDone?(): void;
  /** Reports the entry being edited, for a dialog's title. */
  onHeading?(heading: { entry: CatalogEntry; existing: boolean }): void;
}

/** The provider list and the form of the selected provider with its models. */
export function ProviderEditor({ initialProviderId, onDone, onHeading }: ProviderEditorProps) {
  const { t } = useTranslation();
  const providers = useModelStore((s) => s.providers);
  const models = useModelStore((s) => s.models);

  const [selected, setSelected] = useState<CatalogEntry>(PROVIDER_CATALOG[0]);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [existing, setExisting] = useState<Provider | null>(null);
  // The typed-in values live in a store of their own, so a key draws its input, not this editor.
  const fields = useProviderFieldStore(selected.baseUrl);
  const compatibility = useStore(fields, (f) => f.compatibility);
  const [list, setList] = useState<WorkingModel[]>([]);
  const [deleted, setDeleted] = useState<string[]>([]);
  const [loaded, setLoaded] = useState<LoadedValues>({});
  // The selection whose form has been loaded; the form is ready when it is the current one.
  const [loadedFor, setLoadedFor] = useState<{ selected: CatalogEntry; editingId: string | null } | null>(null);
  const [saving, setSaving] = useState(false);
  const [needsModels, setNeedsModels] = useState(false);
  const [test, setTest] = useState<TestState>({ kind: "idle" });
  // A passed check shows for a while; its timer goes with the editor.
  useEffect(() => {
    if (test.kind !== "ok") return;
    const timer = window.setTimeout(() => setTest((s) => (s.kind === "ok" ? { kind: "idle" } : s)), CONNECTION_OK_MS);
    return () => window.clearTimeout(timer);
  }, [test]);
  const [remoteOpen, setRemoteOpen] = useState(false);
  // The remote list asked to open by itself waits until the form of the selection is loaded, since
  // it lists with the form's key and address.
  const [remoteWanted, setRemoteWanted] = useState(false);
  const [manualOpen, setManualOpen] = useState(false);
  const [editing, setEditing] = useState<WorkingModel | null>(null);
  const [initialApplied, setInitialApplied] = useState(false);
  const loadRound = useRef(0);

  // The form as it is now: read when it is used (a save, a check, the remote list's opening), not
  // on every key.
  const currentForm = () => formOf(selected, fields.getState());
  // Drawn again when the compatibility changes, which changes the stored type.
  const type = storedType(currentForm());
  const isOllama = selected.id === "ollama";

  // Loads the form of the selection from fresh provider and model lists.
  useEffect(() => {
    const round = ++loadRound.current;
    void (async () => {
      await useModelStore.getState().loadAll();
      if (round !== loadRound.current) return;
      const { providers: stored, models: storedModels } = useModelStore.getState();
      setDeleted([]);
      const found = editingId
        ? (stored.find((p) => p.id === editingId) ?? null)
        : selected.isCustom
          ? null
          : (stored.find((p) => p.provider_type === selected.id) ?? null);
      setExisting(found);
      if (found) {
        fields.setState({
          apiKey: found.api_key ?? "",
          apiBaseUrl: found.base_url || catalogEntry(selected.id)?.baseUrl || "",
          providerName: found.name,
          apiStyle: (found.api_style as ApiStyle) || "chat_completions",
          compatibility: found.provider_type === "custom_anthropic" ? "anthropic" : "openai",
        });
        const rows = storedModels
          .filter((m) => m.provider_id === found.id && !m.is_deleted)
          .map((m) => ({ id: m.id, displayName: m.name, modelId: m.model_id, isExisting: true }));
        setList(rows);
        setLoaded(Object.fromEntries(rows.map((r) => [r.id, { displayName: r.displayName, modelId: r.modelId }])));
      }
      // Without a stored provider the form stays as blanked when the entry was chosen, keeping
      // whatever the user typed meanwhile.
      setLoadedFor({ selected, editingId });
    })();
  }, [selected, editingId, fields]);

  useEffect(() => {
    onHeading?.({
      entry: selected.isCustom && existing ? { ...selected, name: existing.name } : selected,
      existing: !!existing,
    });
  }, [selected, existing, onHeading]);

  const ready = loadedFor?.selected === selected && loadedFor.editingId === editingId;
  if (remoteWanted && ready) {
    setRemoteWanted(false);
    setRemoteOpen(true);
  }

  // The stand-alone dialog opens on a given provider once its data is there.
  const initialProvider =
    initialProviderId && !initialApplied ? providers.find((x) => x.id === initialProviderId) : undefined;
  if (initialProvider) {
    const p = initialProvider;
    setInitialApplied(true);
    if (isCustomType(p.provider_type)) {
      setSelected({ id: p.provider_type, name: p.name, baseUrl: p.base_url ?? "", isCustom: true });
      setEditingId(p.id);
    } else {
      setSelected(catalogEntry(p.provider_type) ?? PROVIDER_CATALOG[0]);
      setEditingId(null);
    }
    const hasModels = models.some((m) => m.provider_id === p.id && !m.is_deleted);
    const keyOk = !!p.api_key || keyOptionalFor(p.provider_type, p.base_url);
    const urlOk = !isCustomType(p.provider_type) || !!p.base_url;
    if (!hasModels && isListingCapable(p.provider_type) && keyOk && urlOk) setRemoteWanted(true);
  }

  // Only setters: stable, so the memoised provider list is not drawn again while the form is typed in.
  const choose = useCallback(
    (entry: CatalogEntry, id: string | null) => {
      setSelected(entry);
      setEditingId(id);
      setNeedsModels(false);
      setTest({ kind: "idle" });
      setExisting(null);
      fields.setState(blankFields(entry.isCustom && id ? entry.baseUrl : entry.isCustom ? "" : entry.baseUrl));
      setList([]);
      setLoaded({});
    },
    [fields],
  );

  const runTest = async () => {
    setTest({ kind: "checking" });
    const result: ConnectionResult = await testConnection(currentForm(), list, t as never);
    if (result.success) {
      setTest({ kind: "ok", latency: result.latency_ms ?? 0 });
    } else {
      setTest({ kind: "failed", error: result.error || t("providers:connectionFailed") });
    }
  };

  const save = async () => {
    setSaving(true);
    try {
      const form = currentForm();
      const outcome = await saveProvider(form, existing, list, deleted, loaded, models);
      setEditingId(outcome.providerId);
      if (outcome.keptCount === 0) {
        showNeedsModelsToast(outcome.providerId, t("messages:providerSavedNeedsModels"));
        setNeedsModels(true);
        if (isListingCapable(type) && (keyOptional(form) || !!form.apiKey)) setRemoteWanted(true);
      } else {
        toast.success(t("messages:providerSavedSuccessfully"));
        setNeedsModels(false);
        onDone?.();
      }
      // Reload the form even when the provider id did not change.
      setSelected((s) => ({ ...s }));
    } catch (e) {
      logger.error("Failed to save provider:", errorMessage(e));
      toast.error(t("messages:failedToSaveProvider"), { description: errorMessage(e) });
    } finally {
      setSaving(false);
    }
  };

  // Stable, so the memoised model rows are drawn again only when their own model changes.
  const removeRow = useCallback((row: WorkingModel) => {
    setList((l) => l.filter((e) => e !== row));
    if (row.isExisting) setDeleted((d) => [...d, row.id]);
  }, []);
  const renameRow = useCallback((row: WorkingModel, displayName: string) => {
    setList((l) => l.map((x) => (x === row ? { ...x, displayName } : x)));
  }, []);

  const defaultUrl = catalogEntry(selected.id)?.baseUrl ?? "";

  return (
    <div className="flex min-h-0 flex-1 gap-4" data-testid="provider-editor">
      <ProviderList providers={providers} models={models} selected={selected} editingId={editingId} onChoose={choose} />

      <div className="flex min-h-0 min-w-0 flex-1 flex-col">
        <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto pr-1">
          {selected.isCustom && (
            <>
              <Field label={t("providers:providerName")}>
                <FieldInput
                  store={fields}
                  name="providerName"
                  className={INPUT}
                  placeholder={t("providers:customProviderPlaceholder")}
                  aria-label={t("providers:providerName")}
                />
              </Field>
              <Field label={t("providers:apiCompatibility")}>
                <FieldSelect
                  store={fields}
                  name="compatibility"
                  className={INPUT}
                  aria-label={t("providers:apiCompatibility")}
                >
                  <option value="openai">{t("providers:openaiCompatible")}</option>
                  <option value="anthropic">{t("providers:anthropicCompatible")}</option>
                </FieldSelect>
              </Field>
              {compatibility === "openai" && (
                <Field label={t("providers:apiStyle")} hint={t("providers:apiStyleDescription")}>
                  <FieldSelect store={fields} name="apiStyle" className={INPUT} aria-label={t("providers:apiStyle")}>
                    <option value="chat_completions">{t("providers:chatCompletionsApi")}</option>
                    <option value="responses">{t("providers:responsesApi")}</option>
                  </FieldSelect>
                </Field>
              )}
            </>
          )}

          <Field label={t("providers:apiKey")}>
            <ApiKeyRow fields={fields} selected={selected} isOllama={isOllama} test={test} onCheck={runTest} />
            <CheckOutcome test={test} />
          </Field>

          <Field
            label={
              <>
                {t("providers:apiBaseUrl")}
                {selected.isCustom && <span className="text-destructive"> *</span>}
              </>
            }
          >
            <FieldInput
              store={fields}
              name="apiBaseUrl"
              className={INPUT}
              placeholder={t("providers:baseUrlPlaceholder")}
              aria-label={t("providers:apiBaseUrl")}
            />
            <p className="text-xs text-muted-foreground">
              {selected.isCustom ? (
                t("providers:apiBaseUrlRequiredHint")
              ) : (
                <>
                  {t("providers:apiBaseUrlOptional")}
                  <RestoreDefaultUrl fields={fields} defaultUrl={defaultUrl} />
                </>
              )}
            </p>
          </Field>

          <section className="flex flex-col gap-2">
            <div className="flex items-center justify-between">
              <h4 className="text-sm font-medium">{t("providers:models")}</h4>
              <div className="flex gap-2">
                <Button variant="outline" size="sm" onClick={() => setManualOpen(true)}>
                  {t("providers:addModel")}
                </Button>
                <NeedsKey fields={fields} selected={selected}>
                  {(keyMissing, keyHint) => (
                    <Button
                      variant="outline"
                      size="sm"
                      disabled={!isListingCapable(type) || keyMissing}
                      title={keyHint}
                      onClick={() => setRemoteOpen(true)}
                    >
                      {t("providers:manageModels")}
                    </Button>
                  )}
                </NeedsKey>
              </div>
            </div>
            <ModelTable list={list} onRename={renameRow} onEdit={setEditing} onRemove={removeRow} />
          </section>
        </div>
        <div className="flex shrink-0 items-center justify-end gap-3 border-t pt-3">
          {needsModels && list.length === 0 && (
            <p className="mr-auto text-xs text-amber-600">{t("providers:addModelsBeforeChatting")}</p>
          )}
          <SaveBar
            fields={fields}
            selected={selected}
            ready={ready}
            existing={existing}
            list={list}
            deleted={deleted}
            loaded={loaded}
            saving={saving}
            onSave={save}
          />
        </div>
      </div>

      {/* The dialogs exist only while open: closed, they would be drawn again with every keystroke. */}
      {remoteOpen && (
        <RemoteModelsDialog
          open
          onOpenChange={setRemoteOpen}
          form={currentForm()}
          type={type}
          list={list}
          deleted={deleted}
          onChange={(next) => {
            setList(next.list);
            setDeleted(next.deleted);
          }}
          onAddManually={() => {
            setRemoteOpen(false);
            setManualOpen(true);
          }}
        />
      )}
      {manualOpen && (
        <ModelDialog
          mode="add"
          open
          onClose={() => setManualOpen(false)}
          list={list}
          onSave={(modelId, displayName) =>
            setList((l) => [
              ...l,
              { id: nextRowId(l), displayName: displayName || modelId, modelId, isExisting: false },
            ])
          }
        />
      )}
      {editing !== null && (
        <ModelDialog
          mode="edit"
          open
          row={editing}
          onClose={() => setEditing(null)}
          list={list}
          onSave={(modelId, displayName) =>
            setList((l) => l.map((x) => (x === editing ? { ...x, modelId, displayName } : x)))
          }
        />
      )}
    </div>
  );
}

/** Gives its child whether a key is missing and the hint saying so; drawn again only when that changes. */
function NeedsKey({
  fields,
  selected,
  children,
}: {
  fields: ProviderFieldStore;
  selected: CatalogEntry;
  children(keyMissing: boolean, keyHint: string | undefined): React.ReactNode;
}) {
  const { t } = useTranslation();
  const keyMissing = useKeyMissing(fields, selected);
  return children(keyMissing, keyMissing ? t("providers:keyNeededHint") : undefined);
}

/** The key's input, its eye and the connection check. */
function ApiKeyRow({
  fields,
  selected,
  isOllama,
  test,
  onCheck,
}: {
  fields: ProviderFieldStore;
  selected: CatalogEntry;
  isOllama: boolean;
  test: TestState;
  onCheck(): Promise<void>;
}) {
  const { t } = useTranslation();
  const [showApiKey, setShowApiKey] = useState(false);
  return (
    <div className="flex gap-2">
      <FieldInput
        store={fields}
        name="apiKey"
        type={showApiKey ? "text" : "password"}
        className={cn(INPUT, "flex-1")}
        disabled={isOllama}
        autoComplete="off"
        placeholder={t("providers:apiKeyPlaceholder")}
        aria-label={t("providers:apiKey")}
      />
      <Button
        variant="ghost"
        size="icon"
        className="size-9"
        aria-label={showApiKey ? t("providers:hideApiKey") : t("providers:showApiKey")}
        aria-pressed={showApiKey}
        onClick={() => setShowApiKey((v) => !v)}
      >
        {showApiKey ? <EyeOff className="size-4" /> : <Eye className="size-4" />}
      </Button>
      <NeedsKey fields={fields} selected={selected}>
        {(keyMissing, keyHint) => (
          <Button
            variant={test.kind === "failed" ? "destructive" : "outline"}
            disabled={test.kind === "checking" || keyMissing}
            title={keyHint}
            onClick={() => void onCheck()}
            data-testid="connection-test"
          >
            {test.kind === "checking" ? (
              <MorphSpinner size={14} />
            ) : test.kind === "ok" ? (
              <>
                <Check className="size-4" />
                {test.latency}ms
              </>
            ) : test.kind === "failed" ? (
              t("providers:failed")
            ) : (
              t("providers:check")
            )}
          </Button>
        )}
      </NeedsKey>
    </div>
  );
}

function CheckOutcome({ test }: { test: TestState }) {
  const { t } = useTranslation();
  if (test.kind === "ok") return <p className="text-xs text-green-600">{t("providers:connectionSuccessful")}</p>;
  if (test.kind === "failed") {
    return (
      <div className="flex flex-col gap-1" data-testid="connection-error">
        <p className="text-xs text-destructive">{t("providers:connectionFailed")}</p>
        <pre className="rounded-md border border-destructive/40 bg-destructive/5 p-2 text-xs whitespace-pre-wrap">
          {test.error}
        </pre>
      </div>
    );
  }
  return <p className="text-xs text-muted-foreground">{t("providers:yourApiKeyWillBeStored")}</p>;
}

/** "Restore default" while the address differs from the catalogue's. */
function RestoreDefaultUrl({ fields, defaultUrl }: { fields: ProviderFieldStore; defaultUrl: string }) {
  const { t } = useTranslation();
  const differs = useStore(fields, (f) => f.apiBaseUrl !== defaultUrl);
  if (!differs) return null;
  return (
    <>
      {" · "}
      <button type="button" className="underline" onClick={() => fields.setState({ apiBaseUrl: defaultUrl })}>
        {t("providers:restoreDefault")}
      </button>
    </>
  );
}

/** The save button and the key hint beside it, following the form's dirty state. */
function SaveBar({
  fields,
  selected,
  ready,
  existing,
  list,
  deleted,
  loaded,
  saving,
  onSave,
}: {
  fields: ProviderFieldStore;
  selected: CatalogEntry;
  ready: boolean;
  existing: Provider | null;
  list: WorkingModel[];
  deleted: string[];
  loaded: LoadedValues;
  saving: boolean;
  onSave(): Promise<void>;
}) {
  const { t } = useTranslation();
  const changed = useStore(fields, (f) => ready && hasChanges(formOf(selected, f), existing, list, deleted, loaded));
  const keyMissing = useKeyMissing(fields, selected);
  const keyHint = keyMissing ? t("providers:keyNeededHint") : undefined;
  return (
    <>
      {keyHint && changed && (
        <p className="mr-auto text-xs text-muted-foreground" data-testid="provider-key-hint">
          {keyHint}
        </p>
      )}
      <Button
        disabled={saving || !changed || keyMissing}
        title={keyHint}
        onClick={() => void onSave()}
        data-testid="provider-save"
      >
        {saving ? t("providers:saving") : existing ? t("providers:saveProvider") : t("providers:saveConfiguration")}
      </Button>
    </>
  );
}

interface ProviderListProps {
  providers: Provider[];
  models: Model[];
  selected: CatalogEntry;
  editingId: string | null;
  onChoose(entry: CatalogEntry, id: string | null): void;
}

/** The catalogue's providers and the stored custom ones, each with its model count. */
const ProviderList = memo(function ProviderList({
  providers,
  models,
  selected,
  editingId,
  onChoose,
}: ProviderListProps) {
  const { t } = useTranslation();
  const counts = useMemo(() => {
    const byProvider = new Map<string, number>();
    for (const m of models) if (!m.is_deleted) byProvider.set(m.provider_id, (byProvider.get(m.provider_id) ?? 0) + 1);
    return byProvider;
  }, [models]);
  const storedByType = useMemo(() => {
    const byType = new Map<string, Provider>();
    for (const p of providers) if (!byType.has(p.provider_type)) byType.set(p.provider_type, p);
    return byType;
  }, [providers]);
  // One entry object per stored custom provider, kept while the list is unchanged so its row stays memoised.
  const customEntries = useMemo(
    () =>
      providers
        .filter((p) => isCustomType(p.provider_type))
        .map((p) => ({
          provider: p,
          entry: { id: p.provider_type, name: p.name, baseUrl: p.base_url ?? "", isCustom: true } as CatalogEntry,
        })),
    [providers],
  );
  return (
    <nav className="flex w-52 shrink-0 flex-col gap-0.5 overflow-y-auto pr-1" aria-label={t("providers:providers")}>
      {PROVIDER_CATALOG.map((entry) => {
        const stored = storedByType.get(entry.id);
        return (
          <ProviderRow
            key={entry.id}
            entry={entry}
            id={null}
            type={entry.id}
            active={!selected.isCustom && selected.id === entry.id}
            count={stored ? (counts.get(stored.id) ?? 0) : null}
            onChoose={onChoose}
          />
        );
      })}
      <p className="mt-3 px-2 text-xs font-semibold text-muted-foreground">{t("providers:custom")}</p>
      {customEntries.map(({ provider: p, entry }) => (
        <ProviderRow
          key={p.id}
          entry={entry}
          id={p.id}
          type={p.provider_type}
          active={editingId === p.id}
          count={counts.get(p.id) ?? 0}
          onChoose={onChoose}
        />
      ))}
      <button
        type="button"
        onClick={() => onChoose(CUSTOM_ENTRY, null)}
        className={cn(
          "flex items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-accent",
          selected.isCustom && !editingId && "bg-accent font-medium",
        )}
      >
        <Plus className="size-4" />
        {t("providers:addProvider")}
      </button>
    </nav>
  );
});

const ProviderRow = memo(function ProviderRow({
  entry,
  id,
  type,
  active,
  count,
  onChoose,
}: {
  entry: CatalogEntry;
  id: string | null;
  type: string;
  active: boolean;
  count: number | null;
  onChoose(entry: CatalogEntry, id: string | null): void;
}) {
  const { t } = useTranslation();
  const name = entry.name;
  return (
    <button
      type="button"
      onClick={() => onChoose(entry, id)}
      data-provider-row={name}
      className={cn(
        "flex items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-accent",
        active && "bg-accent font-medium",
      )}
    >
      <ProviderLogo name={name} type={type} />
      <span className="min-w-0 flex-1 truncate">{name}</span>
      {count !== null && (
        <Tooltip content={count === 0 ? t("providers:needsModels") : t("providers:modelCount", { count })}>
          <span
            className={cn(
              "rounded-full px-1.5 text-[10px]",
              count === 0 ? "text-amber-600" : "bg-muted text-muted-foreground",
            )}
            aria-label={count === 0 ? t("providers:needsModels") : t("providers:modelCount", { count })}
          >
            {count === 0 ? <AlertTriangle className="size-3" /> : count}
          </span>
        </Tooltip>
      )}
    </button>
  );
});

interface ModelTableProps {
  list: WorkingModel[];
  onRename(row: WorkingModel, displayName: string): void;
  onEdit(row: WorkingModel): void;
  onRemove(row: WorkingModel): void;
}

/** The models table: memoised, so a keystroke in the form above does not walk a long model list. */
const ModelTable = memo(function ModelTable({ list, onRename, onEdit, onRemove }: ModelTableProps) {
  const { t } = useTranslation();
  if (list.length === 0) {
    return (
      <p className="rounded-md border border-dashed p-4 text-center text-sm text-muted-foreground">
        {t("providers:noModelsAdded")}
      </p>
    );
  }
  return (
    <table className="w-full text-sm" data-testid="provider-models">
      <thead>
        <tr className="text-left text-xs text-muted-foreground">
          <th className="py-1 font-medium">{t("providers:modelId")}</th>
          <th className="py-1 font-medium">{t("providers:modelName")}</th>
          <th className="w-8" />
        </tr>
      </thead>
      <tbody>
        {list.map((row) => (
          <ModelRow key={row.id} row={row} onRename={onRename} onEdit={onEdit} onRemove={onRemove} />
        ))}
      </tbody>
    </table>
  );
});

const ModelRow = memo(function ModelRow({
  row,
  onRename,
  onEdit,
  onRemove,
}: {
  row: WorkingModel;
  onRename(row: WorkingModel, displayName: string): void;
  onEdit(row: WorkingModel): void;
  onRemove(row: WorkingModel): void;
}) {
  const { t } = useTranslation();
  return (
    <tr className="border-t" data-model-id={row.modelId}>
      <td className="py-1 pr-2 font-mono text-xs">{row.modelId}</td>
      <td className="py-1 pr-2">
        <input
          className={cn(INPUT, "h-8")}
          value={row.displayName}
          aria-label={t("providers:modelName")}
          onChange={(e) => onRename(row, e.target.value)}
        />
      </td>
      <td>
        <DM.Root>
          <DM.Trigger asChild>
            <Button variant="ghost" size="icon" aria-label={t("sidebar:moreActions")}>
              <MoreHorizontal className="size-4" />
            </Button>
          </DM.Trigger>
          <MenuContent className="min-w-32">
            <MenuItem onSelect={() => onEdit(row)}>{t("common:edit")}</MenuItem>
            <MenuItem destructive onSelect={() => onRemove(row)}>
              {t("common:delete")}
            </MenuItem>
          </MenuContent>
        </DM.Root>
      </td>
    </tr>
  );
});

function Field({ label, hint, children }: { label: React.ReactNode; hint?: string; children: React.ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <span className="text-sm font-medium">{label}</span>
      {children}
      {hint && <span className="text-xs text-muted-foreground">{hint}</span>}
    </div>
  );
}
