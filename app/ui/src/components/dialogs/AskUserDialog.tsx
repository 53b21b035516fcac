import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { useArmed } from "@/hooks/useArmed";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { useQuestionQueue, type QuestionRequest } from "@/stores/requestQueues";

type Entry = { selected: string[]; text: string };
export type AskUserAction = "submit" | "decline" | "discuss";

/** The answers sent for an action: none for a skip, else one entry per question in order. */
export function askUserAnswers(request: QuestionRequest, entries: Record<string, Entry>, action: AskUserAction) {
  if (action === "decline") return null;
  return request.questions.map((q) => {
    const e = entries[q.id] ?? { selected: [], text: "" };
    return { question_id: q.id, selected: e.selected, text: e.text.trim() || null };
  });
}

/** The model's questions (the ask-user tool), one request at a time. */
export function AskUserDialog() {
  const { t } = useTranslation();
  const pending = useQuestionQueue((s) => s.pending);
  const request = pending[0] ?? null;
  const armed = useArmed(request?.requestId ?? null);
  const [entries, setEntries] = useState<Record<string, Entry>>({});
  const [shownFor, setShownFor] = useState<string | null>(null);
  if ((request?.requestId ?? null) !== shownFor) {
    setShownFor(request?.requestId ?? null);
    setEntries({});
  }
  if (!request) return null;

  const answer = (action: AskUserAction) => {
    useQuestionQueue.getState().remove(request.requestId);
    invoke("resolve_ask_user", {
      requestId: request.requestId,
      action,
      answers: askUserAnswers(request, entries, action),
    }).catch((e) => logger.error("[AskUserDialog] resolve_ask_user failed:", errorMessage(e)));
  };
  const entry = (id: string): Entry => entries[id] ?? { selected: [], text: "" };
  const update = (id: string, change: Partial<Entry>) =>
    setEntries((all) => ({ ...all, [id]: { ...entry(id), ...change } }));

  return (
    <Dialog
      open
      onOpenChange={(o) => !o && answer("decline")}
      title={t("chat:askUser.title", { count: request.questions.length })}
      description={t("chat:askUser.description")}
      className="max-h-[90vh] max-w-xl overflow-y-auto"
    >
      <form
        className="flex flex-col gap-4"
        onSubmit={(e) => {
          e.preventDefault();
          if (armed) answer("submit");
        }}
      >
        {request.questions.map((q) => {
          const e = entry(q.id);
          const hasOptions = q.options.length > 0;
          return (
            <fieldset key={q.id} className="flex flex-col gap-2" data-question-id={q.id}>
              <legend className="flex items-center gap-2 text-sm font-medium">
                {q.header && <span className="rounded bg-muted px-1.5 text-[10px] uppercase">{q.header}</span>}
                {q.question}
              </legend>
              {q.options.map((o) => (
                <label key={o.id} className="flex items-start gap-2 text-sm">
                  <input
                    type={q.multi ? "checkbox" : "radio"}
                    name={`q-${q.id}`}
                    className="mt-1"
                    checked={e.selected.includes(o.id)}
                    onChange={(ev) =>
                      update(q.id, {
                        selected: q.multi
                          ? ev.target.checked
                            ? [...e.selected, o.id]
                            : e.selected.filter((x) => x !== o.id)
                          : [o.id],
                      })
                    }
                  />
                  <span className="flex flex-col">
                    <span>
                      {o.label}
                      {o.recommended && (
                        <span className="ml-2 rounded bg-primary/10 px-1.5 text-[10px] text-primary">
                          {t("chat:askUser.recommended")}
                        </span>
                      )}
                    </span>
                    {o.description && <span className="text-xs text-muted-foreground">{o.description}</span>}
                  </span>
                </label>
              ))}
              <textarea
                rows={hasOptions ? 1 : 3}
                value={e.text}
                aria-label={t("chat:askUser.textLabel", { question: q.header || q.question })}
                placeholder={
                  hasOptions
                    ? e.selected.length > 0
                      ? t("chat:askUser.notePlaceholder")
                      : t("chat:askUser.otherPlaceholder")
                    : t("chat:askUser.answerPlaceholder")
                }
                onChange={(ev) => update(q.id, { text: ev.target.value })}
                onKeyDown={(ev) => {
                  if (ev.key === "Enter" && !ev.shiftKey) {
                    ev.preventDefault();
                    if (armed) answer("submit");
                  }
                }}
                className="rounded-md border border-input bg-background p-2 text-sm"
              />
            </fieldset>
          );
        })}
        {pending.length > 1 && (
          <p className="text-xs text-muted-foreground">{t("chat:askUser.queueCount", { count: pending.length - 1 })}</p>
        )}
        <div className="flex flex-wrap justify-end gap-2">
          <Button variant="ghost" disabled={!armed} onClick={() => answer("discuss")}>
            {t("chat:askUser.discuss")}
          </Button>
          <Button variant="outline" disabled={!armed} onClick={() => answer("decline")}>
            {t("chat:askUser.skip")}
          </Button>
          <Button type="submit" disabled={!armed}>
            {t("chat:askUser.submit")}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
