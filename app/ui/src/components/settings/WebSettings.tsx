// Web Fetch and Web Search: how pages are fetched, and which engine the assistant searches with.
import { useState } from "react";
import { Eye, EyeOff } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import {
  fetchStrategyChoices,
  fetchStrategyLabel,
  JINA_READER_URL,
  OBSCURA_URL,
  searchProviderName,
} from "@/lib/settingsValues";
import { toast } from "sonner";
import { useSettingsStore } from "@/stores/settingsStore";
import { ChoiceMenu, SettingBlock } from "./controls";
import { useGeneralSettingsStore } from "./generalSettingsStore";

/** Saves a setting, logging a failure under the given text; the shown value stays the chosen one. */
async function save(key: string, value: string, failure: string) {
  try {
    await useSettingsStore.getState().saveSetting(key, value);
  } catch (e) {
    logger.error(failure, errorMessage(e));
  }
}

export function WebFetchSection() {
  const { t } = useTranslation();
  const mode = useGeneralSettingsStore((s) => s.webFetchMode);
  const method = useGeneralSettingsStore((s) => s.webFetchLocalMethod);
  const obscura = useGeneralSettingsStore((s) => s.obscuraAvailable);
  const chrome = useGeneralSettingsStore((s) => s.chromeAvailable);
  const jinaKey = useGeneralSettingsStore((s) => s.jinaApiKey);
  const setValue = useGeneralSettingsStore((s) => s.set);
  const [showKey, setShowKey] = useState(false);

  return (
    <div className="flex flex-col gap-6" data-testid="settings-web-fetch">
      <SettingBlock title={t("settings:fetchMode")} description={t("settings:fetchModeDescription")}>
        <ChoiceMenu
          name="web-fetch-mode"
          label={t("settings:fetchMode")}
          value={mode}
          choices={[
            { value: "local", label: t("settings:local") },
            { value: "api", label: t("settings:api") },
          ]}
          onChoose={(v) => {
            setValue("webFetchMode", v);
            void save("web_fetch_mode", v, "Failed to save web fetch mode:");
          }}
        />
      </SettingBlock>

      {mode !== "api" && (
        <SettingBlock title={t("settings:fetchStrategy")}>
          <ChoiceMenu
            name="web-fetch-strategy"
            label={t("settings:fetchStrategy")}
            value={method}
            shown={t(fetchStrategyLabel(method))}
            choices={fetchStrategyChoices(obscura, chrome).map((c) => ({
              value: c.value,
              label: t(c.label),
              description: c.description && t(c.description),
            }))}
            onChoose={(v) => {
              setValue("webFetchLocalMethod", v);
              void save("web_fetch_local_method", v, "Failed to save web fetch local method:");
            }}
          />
        </SettingBlock>
      )}

      {mode !== "api" && !obscura && (
        <div className="flex flex-col gap-1 rounded-md border bg-muted/40 p-3 text-sm" data-testid="obscura-hint">
          <p className="font-medium">{t("settings:obscuraHintTitle")}</p>
          <p className="text-xs text-muted-foreground">{t("settings:obscuraHintBody")}</p>
          <p className="text-xs text-muted-foreground">{t("settings:obscuraHintInstallNote")}</p>
          <button
            type="button"
            className="self-start text-xs text-primary underline-offset-2 hover:underline"
            onClick={() =>
              invoke("plugin:opener|open_url", { url: OBSCURA_URL }).catch((e) => toast.error(errorMessage(e)))
            }
          >
            {t("settings:obscuraLearnMore")}
          </button>
        </div>
      )}

      {mode === "api" && (
        <>
          <SettingBlock title={t("settings:apiProvider")}>
            <div className="flex w-72 flex-col rounded-md border px-3 py-2 text-sm">
              <span>{t("settings:jinaReader")}</span>
              <span className="text-xs text-muted-foreground">{JINA_READER_URL}</span>
            </div>
          </SettingBlock>
          <SettingBlock title={t("settings:jinaApiKeyOptional")} description={t("settings:jinaApiKeyDescription")}>
            <div className="flex w-96 items-center gap-1">
              <input
                type={showKey ? "text" : "password"}
                value={jinaKey}
                autoComplete="off"
                data-testid="jina-api-key"
                placeholder={t("settings:enterJinaApiKey")}
                onChange={(e) => setValue("jinaApiKey", e.target.value)}
                onBlur={(e) => void save("jina_api_key", e.target.value, "Failed to save Jina API key:")}
                className="h-9 min-w-0 flex-1 rounded-md border border-input bg-background px-2 text-sm"
              />
              <Button
                variant="ghost"
                size="icon"
                aria-label={t(showKey ? "providers:hideApiKey" : "providers:showApiKey")}
                onClick={() => setShowKey((v) => !v)}
              >
                {showKey ? <EyeOff className="size-4" /> : <Eye className="size-4" />}
              </Button>
            </div>
          </SettingBlock>
        </>
      )}
    </div>
  );
}

export function WebSearchSection() {
  const { t } = useTranslation();
  const providers = useSettingsStore((s) => s.searchProviders);
  const current = useGeneralSettingsStore((s) => s.searchProvider);
  return (
    <SettingBlock
      title={t("settings:searchEngine")}
      description={t("settings:chooseSearchEngine")}
      testId="settings-web-search"
    >
      <ChoiceMenu
        name="search-engine"
        label={t("settings:searchEngine")}
        value={current}
        shown={searchProviderName(providers, current)}
        choices={providers.map((p) => ({ value: p.id, label: p.name }))}
        onChoose={(v) => {
          useGeneralSettingsStore.getState().set("searchProvider", v);
          void save("search_provider", v, "Failed to save search provider setting:");
        }}
      />
    </SettingBlock>
  );
}
