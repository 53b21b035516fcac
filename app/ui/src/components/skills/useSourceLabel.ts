import { useTranslation } from "react-i18next";

const KNOWN = ["builtin", "user", "claude", "agents"] as const;
type Known = (typeof KNOWN)[number];

/** The library's label of a skill source; an unknown source shows its own name. */
export function useSourceLabel(): (source: string) => string {
  const { t } = useTranslation();
  return (source) =>
    (KNOWN as readonly string[]).includes(source) ? t(`skills:sourceLabels.${source as Known}`) : source;
}
