import { useState } from "react";
import { Monitor, Moon, Sun } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Dialog } from "@/components/ui/dialog";
import { changeLanguage, SUPPORTED_LANGUAGES, type LanguageCode } from "@/i18n";
import type { ThemePreference } from "@/lib/theme";
import { cn } from "@/lib/utils";
import { useThemeStore } from "@/stores/themeStore";

type SectionKey = "appearance" | "language";
const SECTIONS: SectionKey[] = ["appearance", "language"];

const THEMES: { value: ThemePreference; key: string; icon: typeof Sun }[] = [
  { value: "system", key: "settings:themeSystem", icon: Monitor },
  { value: "light", key: "settings:themeLight", icon: Sun },
  { value: "dark", key: "settings:themeDark", icon: Moon },
];

/** The settings dialog frame; sections are added as their screens are built. */
export function SettingsDialog({ open, onOpenChange }: { open: boolean; onOpenChange(open: boolean): void }) {
  const { t, i18n } = useTranslation();
  const [section, setSection] = useState<SectionKey>("appearance");
  const preference = useThemeStore((s) => s.preference);

  return (
    <Dialog open={open} onOpenChange={onOpenChange} title={t("settings")} className="max-w-2xl">
      <div className="flex min-h-64 gap-4">
        <nav className="flex w-40 shrink-0 flex-col gap-1">
          {SECTIONS.map((s) => (
            <button
              key={s}
              type="button"
              onClick={() => setSection(s)}
              className={cn(
                "rounded-md px-3 py-1.5 text-left text-sm hover:bg-accent",
                s === section && "bg-accent font-medium",
              )}
            >
              {t(`settings:${s}`)}
            </button>
          ))}
        </nav>
        <div className="flex-1">
          {section === "appearance" && (
            <section className="flex flex-col gap-2">
              <h3 className="text-sm font-medium">{t("settings:theme")}</h3>
              <div role="radiogroup" aria-label={t("settings:theme")} className="flex gap-2">
                {THEMES.map(({ value, key, icon: Icon }) => (
                  <button
                    key={value}
                    type="button"
                    role="radio"
                    aria-checked={preference === value}
                    data-theme-option={value}
                    onClick={() => useThemeStore.getState().setPreference(value)}
                    className={cn(
                      "flex items-center gap-2 rounded-md border px-3 py-1.5 text-sm hover:bg-accent",
                      preference === value && "border-primary bg-accent",
                    )}
                  >
                    <Icon className="size-4" />
                    {t(key)}
                  </button>
                ))}
              </div>
              <p className="text-xs text-muted-foreground">{t("settings:themeDescription")}</p>
            </section>
          )}
          {section === "language" && (
            <section className="flex flex-col gap-2">
              <h3 className="text-sm font-medium">{t("settings:language")}</h3>
              <select
                value={i18n.language}
                aria-label={t("settings:language")}
                onChange={(e) => void changeLanguage(e.target.value as LanguageCode)}
                className="h-9 w-56 rounded-md border border-input bg-background px-2 text-sm"
              >
                {SUPPORTED_LANGUAGES.map((l) => (
                  <option key={l.code} value={l.code}>
                    {l.name}
                  </option>
                ))}
              </select>
              <p className="text-xs text-muted-foreground">{t("settings:languageDescription")}</p>
            </section>
          )}
        </div>
      </div>
    </Dialog>
  );
}
