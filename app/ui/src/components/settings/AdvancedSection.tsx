// Advanced: the model capability catalogue, the log levels of both sides, and the log folder.
import { useState } from "react";
import { FolderOpen, RefreshCw, Sparkles } from "lucide-react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger, type LogLevel } from "@/lib/logger";
import { capabilitiesSourceKey, formatBytes, LOG_LEVELS, LOG_LIMITS_MB, type LogLevelName } from "@/lib/settingsValues";
import { clearCapabilitiesCache } from "@/stores/modelStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useSettingsStore } from "@/stores/settingsStore";
import { ChoiceMenu, SettingBlock } from "./controls";
import { useGeneralSettingsStore } from "./generalSettingsStore";

/** Puts the diagnosis request for today's logs into a new conversation's input; false when there are none. */
export async function startLogDiagnosis(prompt: (paths: string) => string): Promise<boolean> {
  const paths = await invoke("get_today_log_paths");
  if (!paths || paths.length === 0) return false;
  const conversations = useConversationStore.getState();
  conversations.setPendingInput(prompt(paths.join("\n")));
  await conversations.openDraftConversation();
  return true;
}

export function AdvancedSection({ onClose }: { onClose(): void }) {
  const { t } = useTranslation();
  const capabilities = useGeneralSettingsStore((s) => s.capabilities);
  const backend = useGeneralSettingsStore((s) => s.backendLogLevel);
  const frontend = useGeneralSettingsStore((s) => s.frontendLogLevel);
  const limit = useGeneralSettingsStore((s) => s.logMaxTotalMb);
  const storage = useGeneralSettingsStore((s) => s.logStorage);
  const setValue = useGeneralSettingsStore((s) => s.set);
  const [refreshing, setRefreshing] = useState(false);
  const [diagnosing, setDiagnosing] = useState(false);

  const levelChoices = LOG_LEVELS.map((l) => ({ value: l, label: l, description: t(`settings:logLevels.${l}`) }));

  const refresh = async () => {
    setRefreshing(true);
    try {
      const count = await invoke("refresh_capabilities_cache");
      clearCapabilitiesCache();
      await useGeneralSettingsStore.getState().loadCapabilities();
      logger.info(`Refreshed capabilities: ${count} entries`);
      toast.success(t("settings:capabilitiesRefreshSuccess", { count }));
    } catch (e) {
      logger.error("Failed to refresh capabilities:", errorMessage(e));
      toast.error(t("settings:capabilitiesRefreshError"));
    } finally {
      setRefreshing(false);
    }
  };

  const diagnose = async () => {
    setDiagnosing(true);
    try {
      const started = await startLogDiagnosis((paths) => t("settings:logDiagnosisPrompt", { paths }));
      if (!started) toast(t("settings:logDiagnosisEmpty"));
      else onClose();
    } catch (e) {
      logger.error("Failed to start log diagnosis:", errorMessage(e));
      toast.error(t("settings:logDiagnosisFailed"));
    } finally {
      setDiagnosing(false);
    }
  };

  const chooseLimit = async (mb: number) => {
    setValue("logMaxTotalMb", mb);
    try {
      const info = await invoke("set_log_max_total_mb", { maxTotalMb: mb });
      setValue("logStorage", info);
    } catch (e) {
      logger.error("Failed to save log size limit:", errorMessage(e));
      toast.error(t("settings:logSizeLimitSaveFailed"));
    }
  };

  return (
    <div className="flex flex-col gap-6" data-testid="settings-advanced">
      <SettingBlock
        title={t("settings:modelCapabilitiesDatabase")}
        description={t("settings:modelCapabilitiesDatabaseDescription")}
      >
        <Button variant="outline" className="self-start" disabled={refreshing} onClick={() => void refresh()}>
          <RefreshCw className={refreshing ? "size-4 animate-spin" : "size-4"} />
          {t("settings:refreshFromModelsDev")}
        </Button>
        {capabilities && (
          <p className="text-xs text-muted-foreground" data-testid="capabilities-status">
            {t("settings:modelCapabilitiesDatabaseStatus", {
              count: capabilities.entry_count,
              date: capabilities.last_updated ?? "—",
              source: t(capabilitiesSourceKey(capabilities.source)),
            })}
          </p>
        )}
      </SettingBlock>

      <SettingBlock
        title={t("settings:backendLogLevel")}
        description={t("settings:logLevelDescription", { type: t("settings:backendType") })}
      >
        <ChoiceMenu
          name="backend-log-level"
          label={t("settings:backendLogLevel")}
          value={backend}
          choices={levelChoices}
          onChoose={(v) => {
            setValue("backendLogLevel", v as LogLevelName);
            useSettingsStore
              .getState()
              .setBackendLogLevel(v as LogLevel)
              .catch((e) => logger.error("Failed to set backend log level:", errorMessage(e)));
          }}
        />
      </SettingBlock>

      <SettingBlock
        title={t("settings:frontendLogLevel")}
        description={t("settings:logLevelDescription", { type: t("settings:frontendType") })}
      >
        <ChoiceMenu
          name="frontend-log-level"
          label={t("settings:frontendLogLevel")}
          value={frontend}
          choices={levelChoices}
          onChoose={(v) => {
            setValue("frontendLogLevel", v as LogLevelName);
            useSettingsStore
              .getState()
              .setFrontendLogLevel(v as LogLevel)
              .catch((e) => logger.error("Failed to set frontend log level:", errorMessage(e)));
          }}
        />
      </SettingBlock>

      <SettingBlock title={t("settings:logStorage")} description={t("settings:logStorageDescription")}>
        <p className="text-sm" data-testid="log-storage">
          {storage
            ? t("settings:logStorageSize", { size: formatBytes(storage.total_bytes), count: storage.file_count })
            : t("settings:logStorageUnknown")}
        </p>
        <div className="flex flex-wrap gap-2">
          <Button
            variant="outline"
            onClick={() => invoke("open_logs_directory").catch((e) => toast.error(errorMessage(e)))}
          >
            <FolderOpen className="size-4" />
            {t("settings:openLogsDirectory")}
          </Button>
          <Button variant="outline" disabled={diagnosing} onClick={() => void diagnose()}>
            <Sparkles className="size-4" />
            {t("settings:diagnoseLogs")}
          </Button>
        </div>
        <ChoiceMenu
          name="log-size-limit"
          label={t("settings:logStorage")}
          value={String(limit)}
          choices={LOG_LIMITS_MB.map((mb) => ({
            value: String(mb),
            label: mb === 0 ? t("settings:logSizeUnlimited") : t("settings:logSizeLimitValue", { mb }),
          }))}
          onChoose={(v) => void chooseLimit(Number(v))}
        />
      </SettingBlock>
    </div>
  );
}
