// A chart or KPI block of a reply. The chart library is loaded on first use; while the block
// streams an unfinished text waits, and a finished one that does not parse (or fails to draw)
// shows its source with a notice.

import { Component, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { tryParseBlock } from "@/lib/chat/chartBlock";
import { lazyScreen } from "@/lib/lazyScreen";
import { logger } from "@/lib/logger";
import { CodeBlock } from "./CodeBlock";

function ChartLoading() {
  const { t } = useTranslation();
  return <p className="text-xs text-muted-foreground">{t("attachments:openUiLoading")}</p>;
}

// A library that cannot be fetched shows the block's source, as a chart that fails to draw does.
const ChartRenderer = lazyScreen("chart renderer", () => import("./ChartRenderer").then((m) => m.default), {
  fallback: <ChartLoading />,
  onFailure: "throw",
});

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
          <ChartRenderer spec={spec} />
        </RenderGuard>
      )}
    </div>
  );
}
