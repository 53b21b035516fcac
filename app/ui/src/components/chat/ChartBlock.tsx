// A chart or KPI block of a reply. The chart library is loaded on first use; while the block
// streams an unfinished text waits, and a finished one that does not parse (or fails to draw)
// shows its source with a notice.

import { Component, lazy, Suspense, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { tryParseBlock } from "@/lib/chat/chartBlock";
import { logger } from "@/lib/logger";
import { CodeBlock } from "./CodeBlock";

const ChartRenderer = lazy(() => import("./ChartRenderer"));

class RenderGuard extends Component<{ fallback: ReactNode; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown, info: { componentStack?: string | null }) {
    logger.error("Data block failed to render:", { error: String(error), componentStack: info.componentStack ?? "" });
  }
  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}

export function ChartBlock({ code, flat, streaming }: { code: string; flat: boolean; streaming: boolean }) {
  const { t } = useTranslation();
  const [showSource, setShowSource] = useState(false);
  const spec = tryParseBlock(code);
  const failed = (
    <div className="my-2" data-chart-failed>
      <p className="text-xs text-muted-foreground">{t("attachments:openUiFailed")}</p>
      <CodeBlock language="openui-lang" code={code} flat={flat} />
    </div>
  );
  if (!spec) {
    if (streaming) return <p className="my-2 text-xs text-muted-foreground">{t("attachments:openUiLoading")}</p>;
    return failed;
  }
  return (
    <div className="my-2 rounded-lg border p-3" data-chart-block={spec.kind === "chart" ? spec.type : "stats"}>
      <div className="mb-1 flex justify-end">
        <button
          type="button"
          className="text-xs text-muted-foreground hover:underline"
          onClick={() => setShowSource((v) => !v)}
        >
          {showSource ? t("attachments:openUiShowBlock") : t("attachments:openUiShowSource")}
        </button>
      </div>
      {showSource ? (
        <CodeBlock language="openui-lang" code={code} flat={flat} />
      ) : (
        <RenderGuard fallback={failed}>
          <Suspense fallback={<p className="text-xs text-muted-foreground">{t("attachments:openUiLoading")}</p>}>
            <ChartRenderer spec={spec} />
          </Suspense>
        </RenderGuard>
      )}
    </div>
  );
}
