// A fenced code block: its language, a copy button and highlighting that needs no WebAssembly.

import { Check, Copy } from "lucide-react";
import { Highlight, themes } from "prism-react-renderer";
import { useTranslation } from "react-i18next";
import { boundedPrism } from "@/lib/chat/codeTokens";
import { cn } from "@/lib/utils";
import { useThemeStore } from "@/stores/themeStore";
import { useCopy } from "./useCopy";

export function CodeBlock({ language, code, flat = false }: { language: string; code: string; flat?: boolean }) {
  const { t } = useTranslation();
  const dark = useThemeStore((s) => s.resolved === "dark");
  const [copied, copy] = useCopy();
  const lines = code.split("\n");
  const numbered = lines.length > 3;
  return (
    <div className="my-2 overflow-hidden rounded-md border" data-code-block={language || "text"}>
      <div className="flex items-center justify-between bg-muted px-3 py-1 text-xs text-muted-foreground">
        <span>{language || "text"}</span>
        <button
          type="button"
          aria-label={t("chat:render.copyCode")}
          onClick={() => copy(code)}
          className="inline-flex items-center gap-1 hover:text-foreground"
        >
          {copied ? <Check className="size-3" /> : <Copy className="size-3" />}
          {copied ? t("chat:render.copied") : t("chat:render.copy")}
        </button>
      </div>
      <Highlight
        prism={boundedPrism}
        theme={dark ? themes.vsDark : themes.vsLight}
        code={code}
        language={language || "text"}
      >
        {({ className, style, tokens, getLineProps, getTokenProps }) => (
          <pre
            className={cn(className, "m-0 overflow-x-auto p-3 font-mono whitespace-pre-wrap break-words")}
            style={{ ...style, fontSize: flat ? "0.75rem" : "0.875rem", margin: 0 }}
          >
            {tokens.map((line, i) => (
              <div key={i} {...getLineProps({ line })}>
                {numbered && <span className="mr-3 inline-block w-8 text-right opacity-50 select-none">{i + 1}</span>}
                {line.map((token, key) => (
                  <span key={key} {...getTokenProps({ token })} />
                ))}
              </div>
            ))}
          </pre>
        )}
      </Highlight>
    </div>
  );
}
