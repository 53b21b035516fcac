// The page takes each fixed setting default from the core's settings table, as the generated
// contract carries it: with nothing stored, every reader of such a key shows the table's value.
import { afterEach, describe, expect, it } from "vitest";
import { useGeneralSettingsStore } from "@/components/settings/generalSettingsStore";
import { useSettingsStore } from "@/stores/settingsStore";
import { installFakeBridge, removeFakeBridge } from "@/test/fakeBridge";
import { SETTING_DEFAULTS } from "./contract.gen";
import { asLogLevel, parseLogLimit } from "./settingsValues";

afterEach(() => {
  removeFakeBridge();
});

describe("setting defaults", () => {
  it("the settings store reads an unset or empty key as the table's default", () => {
    const unset: Record<string, string>[] = [{}, { web_fetch_mode: "", log_level_backend: "" }];
    for (const settings of unset) {
      useSettingsStore.setState({ settings });
      const store = useSettingsStore.getState();
      expect({
        web_fetch_mode: store.getWebFetchMode(),
        web_fetch_local_method: store.getWebFetchLocalMethod(),
        web_fetch_api_provider: store.getWebFetchApiProvider(),
        log_level_backend: store.getBackendLogLevel(),
        log_level_frontend: store.getFrontendLogLevel(),
      }).toEqual({
        web_fetch_mode: SETTING_DEFAULTS.web_fetch_mode,
        web_fetch_local_method: SETTING_DEFAULTS.web_fetch_local_method,
        web_fetch_api_provider: SETTING_DEFAULTS.web_fetch_api_provider,
        log_level_backend: SETTING_DEFAULTS.log_level_backend,
        log_level_frontend: SETTING_DEFAULTS.log_level_frontend,
      });
    }
  });

  it("the settings dialog opens on the table's defaults when nothing is stored", async () => {
    installFakeBridge({
      get_search_providers: () => [],
      get_setting: () => null,
      is_obscura_available: () => false,
      is_chrome_available: () => false,
      get_log_storage_info: () => ({ total_bytes: 0, file_count: 0 }),
    });
    await useGeneralSettingsStore.getState().loadOnOpen();
    expect(useGeneralSettingsStore.getState()).toMatchObject({
      webFetchMode: SETTING_DEFAULTS.web_fetch_mode,
      webFetchLocalMethod: SETTING_DEFAULTS.web_fetch_local_method,
      jinaApiKey: SETTING_DEFAULTS.jina_api_key,
      backendLogLevel: SETTING_DEFAULTS.log_level_backend,
      frontendLogLevel: SETTING_DEFAULTS.log_level_frontend,
      logMaxTotalMb: SETTING_DEFAULTS.log_max_total_mb,
    });
    expect([asLogLevel("loud"), parseLogLimit("many")]).toEqual([
      SETTING_DEFAULTS.log_level_backend,
      SETTING_DEFAULTS.log_max_total_mb,
    ]);
  });
});
