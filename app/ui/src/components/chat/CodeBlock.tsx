// A fenced code block: its language, a copy button and highlighting that needs no WebAssembly.

import { Check, Copy } from "lucide-react";
import { Highlight, themes } from "prism-react-renderer";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { boundedPrism } from "@/lib/chat/codeTokens";
import { logger } from "@/lib/logger";
import { cn } from "@/lib/utils";
import { useThemeStore } from "@/stores/themeStore";

export const COPY_CONFIRM_MS = 2000;

export function useCopy(ms = COPY_CONFIRM_MS): [boolean, (what: string | (() => Promise<unknown>)) => void] {
  const [copied, setCopied] = useState(false);
  // The clipboard may answer after the component is gone: then nothing is confirmed, and a pending
  // confirmation's timer goes with the component.
  const mounted = useRef(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      window.clearTimeout(timer.current);
    };
  }, []);
  // A text goes to the clipboard here; anything else (an image) is copied by the given function.
  const copy = (what: string | (() => Promise<unknown>)) => {
    (typeof what === "string" ? navigator.clipboard?.writeText(what) : what())
      ?.then(() => {
        if (!mounted.current) return;
        setCopied(true);
        window.clearTimeout(timer.current);
        timer.current = window.setTimeout(() => setCopied(false), ms);
      })
      .catch((e) => logger.warn("Failed to copy:", String(e)));
  };
  return [copied, copy];
}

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
