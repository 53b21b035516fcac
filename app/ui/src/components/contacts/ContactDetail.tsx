// A contact's page in the main pane: who it is, its details, and the conversations it took part in,
// with a chat one click away.

import { MoreHorizontal, Star } from "lucide-react";
import { DropdownMenu as DM } from "radix-ui";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { MenuContent, MenuItem } from "@/components/ui/menu";
import { invoke } from "@/lib/bridge";
import {
  duplicateAssistant,
  startChatWithAssistant,
  startChatWithModel,
  toggleAssistantStar,
  toggleModelStar,
} from "@/lib/contactActions";
import { groupOf, UNGROUPED } from "@/lib/contacts";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import { ONE_LINE_CHARS, previewText } from "@/lib/previewText";
import { formatRelativeTime } from "@/lib/relativeTime";
import type { Assistant, Conversation, Model } from "@/lib/types";
import { dispatchShowSection } from "@/lib/windowEvents";
import { useLibraryViewStore } from "@/stores/libraryViewStore";
import type { ContactKind } from "@/stores/contactsStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useModelStore } from "@/stores/modelStore";
import { usePresetStore } from "@/stores/presetStore";
import { useSkillStore } from "@/stores/skillStore";
import { Avatar, assistantAvatar, modelAvatar } from "@/components/ui/avatar";
import { DeleteAssistantItems, ModelMenuItems } from "./ContactMenus";
import { ConfirmDialog, type Confirmation } from "./dialogs";
import { useResolvedContact } from "./useResolvedContact";

const CLAMP_CHARS = 280;
const CLAMP_LINES = 6;

export function ContactDetail() {
  const contact = useResolvedContact();
  if (!contact) return null;
  return contact.kind === "model" ? (
    <ModelPage model={contact.model} />
  ) : (
    <AssistantPage assistant={contact.assistant} />
  );
}

function ModelPage({ model }: { model: Model }) {
  const { t } = useTranslation();
  const provider = useModelStore((s) => s.providers.find((p) => p.id === model.provider_id));
  const [confirm, setConfirm] = useState<Confirmation | null>(null);
  return (
    <Page
      kind="model"
      id={model.id}
      avatar={<Avatar {...modelAvatar(model)} size={16} />}
      name={model.name}
      subtitle={model.model_id}
      badge={provider?.name}
      starred={model.is_starred}
      onStar={() => void toggleModelStar(model)}
      onStart={() => void startChatWithModel(model.id)}
      menu={<ModelMenuItems model={model} onConfirm={setConfirm} />}
    >
      <Section title={t("sidebar:contactDetails")}>
        <Rows
          rows={[
            [t("common:name"), model.name],
            [t("providers:modelId"), model.model_id],
            [t("sidebar:provider"), provider?.name],
            [t("common:description"), model.description],
          ]}
        />
      </Section>
      <ConfirmDialog confirmation={confirm} onClose={() => setConfirm(null)} />
    </Page>
  );
}

function AssistantPage({ assistant: a }: { assistant: Assistant }) {
  const { t } = useTranslation();
  const model = useModelStore((s) => s.models.find((m) => m.id === a.model_id && !m.is_deleted));
  const preset = usePresetStore((s) => s.presets.find((p) => p.id === a.model_parameter_preset_id));
  const skills = useSkillStore((s) => s.skills);
  const [confirm, setConfirm] = useState<Confirmation | null>(null);
  const group = groupOf(a);
  const skillNames = skills.filter((s) => a.skill_ids.includes(s.id)).map((s) => s.name);
  const skillsText =
    skillNames.length > 0
      ? skillNames.join(", ")
      : a.skill_ids.length > 0
        ? String(a.skill_ids.length)
        : t("common:none");
  return (
    <Page
      kind="assistant"
      id={a.id}
      avatar={<Avatar {...assistantAvatar(a)} size={16} />}
      name={a.name}
      subtitle={a.role}
      badge={group === UNGROUPED ? t("sidebar:ungrouped") : group}
      starred={a.is_starred}
      onStar={() => void toggleAssistantStar(a)}
      onStart={() => void startChatWithAssistant(a.id)}
      menu={
        <>
          <MenuItem onSelect={() => useLibraryViewStore.getState().editAssistant(a)}>{t("common:edit")}</MenuItem>
          <MenuItem onSelect={() => void duplicateAssistant(a)}>{t("sidebar:duplicate")}</MenuItem>
          <DeleteAssistantItems assistant={a} onConfirm={setConfirm} />
        </>
      }
    >
      <Section title={t("sidebar:contactDetails")}>
        <Rows
          rows={[
            [t("common:description"), a.description],
            [
              t("common:model"),
              model ? (
                <span className="flex items-center gap-1">
                  <Avatar {...modelAvatar(model)} size={4} />
                  {model.name}
                </span>
              ) : (
                t("sidebar:modelUnavailable")
              ),
            ],
            [t("sidebar:parameterPreset"), preset?.name ?? t("sidebar:defaultPreset")],
            [t("common:tools"), a.tool_ids.length > 0 ? String(a.tool_ids.length) : t("common:none")],
            [t("common:skills"), skillsText],
          ]}
        />
      </Section>
      {a.system_prompt.trim() && (
        <Section title={t("chat:systemPrompt")}>
          <ClampedText text={a.system_prompt} />
        </Section>
      )}
      {a.user_prompt?.trim() && (
        <Section title={t("sidebar:userPrompt")}>
          <ClampedText text={a.user_prompt} />
        </Section>
      )}
      <ConfirmDialog confirmation={confirm} onClose={() => setConfirm(null)} />
    </Page>
  );
}

function Page({
  kind,
  id,
  avatar,
  name,
  subtitle,
  badge,
  starred,
  onStar,
  onStart,
  menu,
  children,
}: {
  kind: ContactKind;
  id: string;
  avatar: ReactNode;
  name: string;
  subtitle?: string | null;
  badge?: string | null;
  starred: boolean;
  onStar(): void;
  onStart(): void;
  menu: ReactNode;
  children: ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <div className="min-h-0 flex-1 overflow-y-auto" data-contact-page={`${kind}:${id}`}>
      <div className="mx-auto grid max-w-2xl gap-6 p-6">
        <header className="flex items-center gap-4">
          {avatar}
          <div className="min-w-0 flex-1">
            <h2 className="truncate text-xl font-semibold">{name}</h2>
            {subtitle && <p className="truncate text-sm text-muted-foreground">{subtitle}</p>}
            {badge && <span className="mt-1 inline-block rounded bg-muted px-1.5 py-0.5 text-xs">{badge}</span>}
          </div>
          <div className="flex items-center gap-1">
            <Button onClick={onStart} data-start-chat>
              {t("sidebar:startChat")}
            </Button>
            <Button
              variant="outline"
              size="icon"
              aria-label={starred ? t("sidebar:unstar") : t("sidebar:star")}
              onClick={onStar}
            >
              <Star className={starred ? "size-4 fill-current text-amber-500" : "size-4"} />
            </Button>
            <DM.Root>
              <DM.Trigger asChild>
                <Button variant="outline" size="icon" aria-label={t("sidebar:moreActions")}>
                  <MoreHorizontal className="size-4" />
                </Button>
              </DM.Trigger>
              <MenuContent className="min-w-36">{menu}</MenuContent>
            </DM.Root>
          </div>
        </header>
        {children}
        <RecentConversations kind={kind} id={id} />
      </div>
    </div>
  );
}

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="grid gap-2">
      <h3 className="text-sm font-semibold">{title}</h3>
      {children}
    </section>
  );
}

function Rows({ rows }: { rows: [string, ReactNode][] }) {
  return (
    <dl className="grid grid-cols-[minmax(8rem,auto)_1fr] gap-x-4 gap-y-1 rounded-md border p-3 text-sm">
      {rows
        .filter(([, v]) => v !== null && v !== undefined && v !== "")
        .map(([label, value]) => (
          <div key={label} className="contents">
            <dt className="text-muted-foreground">{label}</dt>
            <dd className="min-w-0 break-words">{value}</dd>
          </div>
        ))}
    </dl>
  );
}

/** Whether a text is long enough to be clamped to its first lines. */
export function needsClamp(text: string): boolean {
  return text.length > CLAMP_CHARS || text.split("\n").length > CLAMP_LINES;
}

function ClampedText({ text }: { text: string }) {
  const { t } = useTranslation();
  const [expanded, setExpanded] = useState(false);
  const clamp = needsClamp(text);
  return (
    <div className="grid gap-1">
      <pre
        className="rounded-md border bg-muted/40 p-3 font-mono text-xs whitespace-pre-wrap"
        style={
          clamp && !expanded
            ? { display: "-webkit-box", WebkitLineClamp: CLAMP_LINES, WebkitBoxOrient: "vertical", overflow: "hidden" }
            : undefined
        }
      >
        {text}
      </pre>
      {clamp && (
        <button type="button" className="justify-self-start text-xs underline" onClick={() => setExpanded(!expanded)}>
          {expanded ? t("sidebar:showLess") : t("sidebar:showMore")}
        </button>
      )}
    </div>
  );
}

function RecentConversations({ kind, id }: { kind: ContactKind; id: string }) {
  const { t } = useTranslation();
  const conversations = useConversationStore((s) => s.conversations);
  const [state, setState] = useState<{ key: string; rows: Conversation[] | null }>({ key: "", rows: null });
  const key = `${kind}:${id}`;

  useEffect(() => {
    let stale = false;
    invoke("list_conversation_ids_by_participant", { participantType: kind, participantId: id })
      .then((ids) => {
        if (stale) return;
        const byId = new Map(conversations.map((c) => [c.id, c]));
        const rows = ((ids as string[]) ?? []).map((i) => byId.get(i)).filter((c): c is Conversation => !!c);
        setState({ key, rows });
      })
      .catch((e) => {
        if (stale) return;
        logger.error("Failed to load related conversations (list_conversation_ids_by_participant):", errorMessage(e));
        setState({ key, rows: [] });
      });
    return () => {
      stale = true;
    };
  }, [kind, id, key, conversations]);

  const rows = state.key === key ? state.rows : null;
  return (
    <Section title={t("sidebar:recentConversations")}>
      {rows && rows.length > 0 ? (
        <div className="grid gap-1" data-recent-conversations>
          {rows.map((c) => (
            <button
              key={c.id}
              type="button"
              className="grid rounded-md border px-3 py-2 text-left hover:bg-accent"
              onClick={() => {
                void useConversationStore.getState().selectConversation(c.id);
                dispatchShowSection("conversations");
              }}
            >
              <span className="flex items-center justify-between gap-2">
                <span className="truncate text-sm font-medium">{c.title || t("chat:newConversation")}</span>
                <span className="shrink-0 text-[11px] text-muted-foreground">
                  {formatRelativeTime(t, c.updated_at)}
                </span>
              </span>
              {c.last_message && (
                <span className="truncate text-xs text-muted-foreground">
                  {previewText(c.last_message, ONE_LINE_CHARS)}
                </span>
              )}
            </button>
          ))}
        </div>
      ) : (
        <p className="text-sm text-muted-foreground">
          {rows === null ? t("common:loading") : t("sidebar:noRecentConversations")}
        </p>
      )}
    </Section>
  );
}
