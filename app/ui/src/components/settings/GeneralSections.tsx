// Language, Appearance and Visuals: the interface's language, its theme, and what the chat draws.
import { Monitor, Moon, Sun } from "lucide-react";
import { useTranslation } from "react-i18next";
import { changeLanguage, SUPPORTED_LANGUAGES, type LanguageCode, type TranslationKey } from "@/i18n";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { ThemePreference } from "@/lib/theme";
import { useSettingsStore } from "@/stores/settingsStore";
import { useThemeStore } from "@/stores/themeStore";
import { ChoiceMenu, SettingBlock, SwitchRow } from "./controls";

const THEMES: { value: ThemePreference; key: TranslationKey; icon: typeof Sun }[] = [
  { value: "system", key: "settings:themeSystem", icon: Monitor },
  { value: "light", key: "settings:themeLight", icon: Sun },
  { value: "dark", key: "settings:themeDark", icon: Moon },
];

/** The closed language menu's text: the language's own name, or its code when unknown. */
export function languageName(code: string): string {
  return SUPPORTED_LANGUAGES.find((l) => l.code === code)?.name ?? code;
}

export function LanguageSection() {
  const { t, i18n } = useTranslation();
  return (
    <SettingBlock title={t("settings:language")} description={t("settings:languageDescription")}>
      <ChoiceMenu
        name="language"
        label={t("settings:language")}
        value={i18n.language}
        shown={languageName(i18n.language)}
        choices={SUPPORTED_LANGUAGES.map((l) => ({ value: l.code, label: l.name }))}
        onChoose={(code) => void changeLanguage(code as LanguageCode)}
      />
    </SettingBlock>
  );
}

export function AppearanceSection() {
  const { t } = useTranslation();
  const preference = useThemeStore((s) => s.preference);
  return (
    <SettingBlock title={t("settings:theme")} description={t("settings:themeDescription")}>
      <ChoiceMenu
        name="theme"
        label={t("settings:theme")}
        value={preference}
        choices={THEMES.map(({ value, key, icon: Icon }) => ({
          value,
          label: t(key),
          icon: <Icon className="size-4" />,
        }))}
        onChoose={(v) => useThemeStore.getState().setPreference(v as ThemePreference)}
      />
    </SettingBlock>
  );
}

const VISUALS = [
  {
    key: "render_openui_blocks",
    label: "settings:renderOpenUiBlocksLabel",
    description: "settings:renderOpenUiBlocksDescription",
  },
  {
    key: "render_svg_figures",
    label: "settings:renderSvgFiguresLabel",
    description: "settings:renderSvgFiguresDescription",
  },
] as const;

export function VisualsSection() {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  return (
    <div className="flex flex-col gap-3">
      <p className="text-sm text-muted-foreground">{t("settings:visualsSectionDescription")}</p>
      {VISUALS.map((v) => (
        <SwitchRow
          key={v.key}
          name={v.key}
          label={t(v.label)}
          description={t(v.description)}
          // On unless the stored word is "false".
          checked={settings[v.key] !== "false"}
          onChange={(on) =>
            void useSettingsStore
              .getState()
              .saveSetting(v.key, on ? "true" : "false")
              .catch((e) => logger.error(`Failed to save setting ${v.key}:`, errorMessage(e)))
          }
        />
      ))}
    </div>
  );
}
