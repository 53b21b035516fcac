// About: where to give feedback, the program's updates and its version.
import { Bug, Copy, Download, Loader2, RefreshCw, Star } from "lucide-react";
import Markdown from "react-markdown";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { CHANGELOG_URL, formatBytes, isWebLink, ISSUES_URL, PROJECT_URL } from "@/lib/settingsValues";
import { useUpdaterStore } from "@/stores/updaterStore";
import { SettingBlock, SwitchRow } from "./controls";

function openUrl(url: string) {
  invoke("plugin:opener|open_url", { url }).catch((e) => toast.error(errorMessage(e)));
}

/** Release notes as Markdown: no raw HTML, no images, and links only to web pages. */
export function ReleaseNotes({ body }: { body: string }) {
  return (
    <div className="max-h-48 overflow-y-auto rounded-md border p-3 text-sm" data-testid="release-notes">
      <Markdown
        skipHtml
        disallowedElements={["img"]}
        urlTransform={(url) => (isWebLink(url) ? url : "")}
        components={{
          a: ({ href, children }) =>
            href && isWebLink(href) ? (
              <a
                href={href}
                className="text-primary underline"
                onClick={(e) => {
                  e.preventDefault();
                  openUrl(href);
                }}
              >
                {children}
              </a>
            ) : (
              <span>{children}</span>
            ),
        }}
      >
        {body}
      </Markdown>
    </div>
  );
}

function UpdatesBlock() {
  const { t } = useTranslation();
  const { status, update, currentVersion, downloadedBytes, totalBytes, error, autoCheckEnabled } = useUpdaterStore();
  const busy = status === "checking" || status === "downloading" || status === "installing";

  const check = async () => {
    const found = await useUpdaterStore.getState().checkForUpdates(false);
    if (found) toast(t("settings:updateAvailableToast", { version: found.version }));
    else if (!useUpdaterStore.getState().error) toast(t("settings:updateUpToDate"));
    else toast.error(t("settings:updateCheckFailed"));
  };

  return (
    <SettingBlock title={t("settings:updateSectionTitle")} testId="settings-updates">
      <Button variant="outline" className="self-start" disabled={busy} onClick={() => void check()}>
        {status === "checking" ? <Loader2 className="size-4 animate-spin" /> : <RefreshCw className="size-4" />}
        {status === "checking" ? t("settings:updateChecking") : t("settings:updateCheckButton")}
      </Button>
      {update && status === "idle" && (
        <div className="flex flex-col gap-2">
          <div className="flex gap-2">
            <Button onClick={() => void useUpdaterStore.getState().downloadUpdate()}>
              <Download className="size-4" />
              {t("settings:updateDownloadButton")}
            </Button>
            <Button variant="outline" onClick={() => void useUpdaterStore.getState().skipCurrentVersion()}>
              {t("settings:updateSkipVersion")}
            </Button>
          </div>
          <p className="text-sm">
            {t("settings:updateAvailableLine", {
              version: update.version,
              current: update.currentVersion ?? currentVersion ?? "",
            })}
          </p>
          {update.body && <ReleaseNotes body={update.body} />}
          <button
            type="button"
            className="self-start text-xs text-primary hover:underline"
            onClick={() => openUrl(`${CHANGELOG_URL}#v${update.version}`)}
          >
            {t("settings:updateChangelogLink")}
          </button>
        </div>
      )}
      {status === "downloading" && (
        <p className="text-sm">
          {totalBytes > 0
            ? t("settings:updateDownloadingProgress", {
                received: formatBytes(downloadedBytes),
                total: formatBytes(totalBytes),
              })
            : t("settings:updateDownloading")}
        </p>
      )}
      {(status === "ready" || status === "installing") && (
        <>
          <Button
            className="self-start"
            disabled={status === "installing"}
            onClick={() => void useUpdaterStore.getState().installAndRestart()}
          >
            {status === "installing" ? t("settings:updateInstalling") : t("settings:updateReadyButton")}
          </Button>
          {status === "installing" && (
            <p className="flex items-center gap-2 text-sm">
              <Loader2 className="size-4 animate-spin" />
              {t("settings:updateInstalling")}
            </p>
          )}
        </>
      )}
      {error && (
        <p className="text-sm text-destructive" data-testid="update-error">
          {error}
        </p>
      )}
      <SwitchRow
        name="updater.auto_check"
        label={t("settings:updateAutoCheckLabel")}
        description={t("settings:updateAutoCheckDescription")}
        checked={autoCheckEnabled}
        onChange={(on) => void useUpdaterStore.getState().setAutoCheck(on)}
      />
    </SettingBlock>
  );
}

export function AboutSection() {
  const { t } = useTranslation();
  const version = useUpdaterStore((s) => s.currentVersion);

  const copyRecommendation = async () => {
    try {
      await navigator.clipboard.writeText(t("settings:aboutRecommendationText"));
      toast.success(t("settings:aboutRecommendCopied"));
    } catch (e) {
      toast.error(errorMessage(e));
    }
  };

  return (
    <div className="flex flex-col gap-6" data-testid="settings-about">
      <p className="text-sm text-muted-foreground">{t("settings:aboutNoTelemetry")}</p>
      <SettingBlock title={t("settings:aboutSupportTitle")} description={t("settings:aboutSupportDescription")}>
        <div className="flex gap-2">
          <Button variant="outline" onClick={() => openUrl(PROJECT_URL)}>
            <Star className="size-4" />
            {t("settings:aboutStarButton")}
          </Button>
          <Button variant="outline" onClick={() => void copyRecommendation()}>
            <Copy className="size-4" />
            {t("settings:aboutRecommendButton")}
          </Button>
        </div>
      </SettingBlock>
      <SettingBlock title={t("settings:aboutIssuesTitle")} description={t("settings:aboutIssuesDescription")}>
        <Button variant="outline" className="self-start" onClick={() => openUrl(ISSUES_URL)}>
          <Bug className="size-4" />
          {t("settings:aboutFileIssueButton")}
        </Button>
      </SettingBlock>
      <UpdatesBlock />
      {version && (
        <div className="flex items-center gap-2 text-sm text-muted-foreground" data-testid="about-version">
          <img src="/lumadrift-icon.png" alt="" className="size-6" />
          {t("settings:aboutVersion", { version })}
        </div>
      )}
    </div>
  );
}
