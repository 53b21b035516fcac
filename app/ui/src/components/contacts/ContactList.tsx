// The contacts lists of the sidebar: models by provider and assistants by group, a starred group on
// top, each entry selectable (its page in the main pane) and activatable (a chat with it).

import { ChevronDown, ChevronRight, Star, Wrench } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { MenuItem } from "@/components/ui/menu";
import { RowMenu } from "@/components/ui/row-menu";
import {
  renameAssistantGroup,
  startChatWithAssistant,
  startChatWithModel,
  toggleAssistantStar,
  toggleModelStar,
} from "@/lib/contactActions";
import { assistantGroups, persona, UNGROUPED, vendorGroups, type ContactGroup } from "@/lib/contacts";
import { filterGroups, normalizeQuery } from "@/lib/listFilter";
import type { Assistant, Model } from "@/lib/types";
import { cn } from "@/lib/utils";
import { useAssistantStore } from "@/stores/assistantStore";
import { useLibraryViewStore } from "@/stores/libraryViewStore";
import { useContactsStore, type ContactKind } from "@/stores/contactsStore";
import { useModelStore } from "@/stores/modelStore";
import { useProviderSettingsStore } from "@/stores/providerSettingsStore";
import { Avatar, assistantAvatar, modelAvatar } from "@/components/ui/avatar";
import { DeleteAssistantItems, ModelMenuItems } from "./ContactMenus";
import { ConfirmDialog, RenameGroupDialog, type Confirmation } from "./dialogs";

const STARRED = "starred";

/** Open groups: first display decides, the user toggles after; filtering opens every group. */
function useGroupOpenState(groupIds: string[], hasStarred: boolean, filtering: boolean) {
  const [explicit, setExplicit] = useState<Record<string, boolean> | null>(null);
  const initial =
    explicit ?? Object.fromEntries(groupIds.map((id, i) => [id, id === STARRED || (!hasStarred && i === 0)]));
  if (explicit === null && groupIds.length > 0) setExplicit(initial);
  const isOpen = (id: string) => filtering || (initial[id] ?? id === STARRED);
  const toggle = (id: string) => setExplicit({ ...initial, [id]: !isOpen(id) });
  return { isOpen, toggle };
}

export function ContactList({ tab, filter }: { tab: "models" | "assistants"; filter: string }) {
  return tab === "models" ? <ModelList filter={filter} /> : <AssistantList filter={filter} />;
}

function withStarred<T extends { is_starred: boolean }>(
  groups: ContactGroup<T>[],
  filtering: boolean,
  starredName: string,
): ContactGroup<T>[] {
  const starred = filtering ? [] : groups.flatMap((g) => g.items.filter((i) => i.is_starred));
  return starred.length > 0 ? [{ id: STARRED, name: starredName, items: starred }, ...groups] : groups;
}

function ModelList({ filter }: { filter: string }) {
  const { t } = useTranslation();
  const models = useModelStore((s) => s.models);
  const providers = useModelStore((s) => s.providers);
  const selected = useContactsStore((s) => s.selected);
  const [confirm, setConfirm] = useState<Confirmation | null>(null);
  const filtering = normalizeQuery(filter) !== "";
  const groups = withStarred(
    filterGroups(vendorGroups(providers, models), filter, (m) => [m.name, m.model_id]) as ContactGroup<Model>[],
    filtering,
    t("sidebar:starred"),
  );
  const open = useGroupOpenState(
    groups.map((g) => g.id),
    groups[0]?.id === STARRED,
    filtering,
  );

  if (groups.length === 0) {
    return filtering ? (
      <Empty title={t("sidebar:noMatches")} />
    ) : (
      <Empty title={t("providers:noModelsFound")} description={t("providers:addYourFirstProvider")} />
    );
  }
  return (
    <div className="p-2" data-contact-list="models">
      {groups.map((g) => (
        <Group
          key={g.id}
          name={g.name}
          open={open.isOpen(g.id)}
          onToggle={() => open.toggle(g.id)}
          menu={
            g.id !== STARRED && (
              <MenuItem onSelect={() => useProviderSettingsStore.getState().openProviderSettings(g.id)}>
                {t("common:configuration")}
              </MenuItem>
            )
          }
        >
          {g.items.map((m) => (
            <Entry
              key={m.id}
              kind="model"
              id={m.id}
              selected={selected?.kind === "model" && selected.id === m.id}
              avatar={<Avatar {...modelAvatar(m)} />}
              name={m.name}
              sub={m.model_id}
              starred={m.is_starred}
              onStar={() => void toggleModelStar(m)}
              menu={<ModelMenuItems model={m} onConfirm={setConfirm} />}
            />
          ))}
        </Group>
      ))}
      <ConfirmDialog confirmation={confirm} onClose={() => setConfirm(null)} />
    </div>
  );
}

function AssistantList({ filter }: { filter: string }) {
  const { t } = useTranslation();
  const assistants = useAssistantStore((s) => s.assistants);
  const models = useModelStore((s) => s.models);
  const selected = useContactsStore((s) => s.selected);
  const [confirm, setConfirm] = useState<Confirmation | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const filtering = normalizeQuery(filter) !== "";
  const groups = withStarred(
    filterGroups(assistantGroups(assistants), filter, (a) => [
      a.name,
      a.role,
      a.description,
    ]) as ContactGroup<Assistant>[],
    filtering,
    t("sidebar:starred"),
  );
  const open = useGroupOpenState(
    groups.map((g) => g.id),
    groups[0]?.id === STARRED,
    filtering,
  );
  const groupLabel = (name: string) => (name === UNGROUPED ? t("sidebar:ungrouped") : name);

  if (groups.length === 0) {
    return filtering ? (
      <Empty title={t("sidebar:noMatches")} />
    ) : (
      <Empty title={t("assistants:noAssistants")} description={t("assistants:createFirstAssistant")} />
    );
  }
  return (
    <div className="p-2" data-contact-list="assistants">
      {groups.map((g) => (
        <Group
          key={g.id}
          name={g.id === STARRED ? g.name : groupLabel(g.name)}
          open={open.isOpen(g.id)}
          onToggle={() => open.toggle(g.id)}
          menu={
            g.id !== STARRED &&
            g.name !== UNGROUPED && (
              <>
                <MenuItem onSelect={() => setRenaming(g.name)}>{t("sidebar:renameGroup")}</MenuItem>
                <MenuItem onSelect={() => void renameAssistantGroup(g.name, "")}>
                  {t("sidebar:ungroupAssistants")}
                </MenuItem>
              </>
            )
          }
        >
          {g.items.map((a) => {
            const model = models.find((m) => m.id === a.model_id);
            return (
              <Entry
                key={a.id}
                kind="assistant"
                id={a.id}
                selected={selected?.kind === "assistant" && selected.id === a.id}
                avatar={<Avatar {...assistantAvatar(a)} />}
                name={a.name}
                sub={
                  <span className="flex items-center gap-1">
                    <span className="truncate">{persona(a)}</span>
                    {model && <Avatar {...modelAvatar(model)} size={3} />}
                    {(a.tool_ids.length > 0 || a.skill_ids.length > 0) && <Wrench className="size-3 shrink-0" />}
                  </span>
                }
                starred={a.is_starred}
                onStar={() => void toggleAssistantStar(a)}
                menu={
                  <>
                    <MenuItem onSelect={() => useLibraryViewStore.getState().editAssistant(a)}>
                      {t("common:configuration")}
                    </MenuItem>
                    <DeleteAssistantItems assistant={a} onConfirm={setConfirm} />
                  </>
                }
              />
            );
          })}
        </Group>
      ))}
      <ConfirmDialog confirmation={confirm} onClose={() => setConfirm(null)} />
      <RenameGroupDialog group={renaming} onClose={() => setRenaming(null)} />
    </div>
  );
}

function Group({
  name,
  open,
  onToggle,
  menu,
  children,
}: {
  name: string;
  open: boolean;
  onToggle(): void;
  menu: ReactNode;
  children: ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <div className="mb-1" data-contact-group={name} data-open={open}>
      <div className="group flex items-center">
        <button
          type="button"
          aria-expanded={open}
          onClick={onToggle}
          className="flex flex-1 items-center gap-1 rounded-md px-1 py-1 text-xs font-medium text-muted-foreground hover:bg-sidebar-accent"
        >
          {open ? <ChevronDown className="size-3.5" /> : <ChevronRight className="size-3.5" />}
          <span className="truncate">{name}</span>
        </button>
        {menu && <RowMenu label={t("sidebar:moreActions")}>{menu}</RowMenu>}
      </div>
      {open && <div className="grid gap-0.5">{children}</div>}
    </div>
  );
}

function Entry({
  kind,
  id,
  selected,
  avatar,
  name,
  sub,
  starred,
  onStar,
  menu,
}: {
  kind: ContactKind;
  id: string;
  selected: boolean;
  avatar: ReactNode;
  name: string;
  sub: ReactNode;
  starred: boolean;
  onStar(): void;
  menu: ReactNode;
}) {
  const { t } = useTranslation();
  const select = () => useContactsStore.getState().selectContact(kind, id);
  const activate = () => void (kind === "model" ? startChatWithModel(id) : startChatWithAssistant(id));
  return (
    <div
      role="button"
      tabIndex={0}
      aria-current={selected || undefined}
      onClick={select}
      onDoubleClick={activate}
      onKeyDown={(e) => {
        // Keys pressed on the row's own buttons (star, menu) are theirs, not the row's.
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter") {
          e.preventDefault();
          activate();
        } else if (e.key === " ") {
          e.preventDefault();
          select();
        }
      }}
      className={cn(
        "group flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 outline-none hover:bg-sidebar-accent focus-visible:ring-2 focus-visible:ring-ring",
        selected && "bg-sidebar-accent",
      )}
      data-contact={`${kind}:${id}`}
    >
      {avatar}
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm">{name}</p>
        <div className="truncate text-xs text-muted-foreground">{sub}</div>
      </div>
      <Button
        variant="ghost"
        size="icon"
        aria-label={starred ? t("sidebar:unstar") : t("sidebar:star")}
        aria-pressed={starred}
        className={cn("size-6 opacity-0 group-hover:opacity-100 focus-visible:opacity-100", starred && "opacity-100")}
        onClick={(e) => {
          e.stopPropagation();
          onStar();
        }}
        onDoubleClick={(e) => e.stopPropagation()}
      >
        <Star className={cn("size-3.5", starred && "fill-current text-amber-500")} />
      </Button>
      <RowMenu label={t("sidebar:moreActions")}>{menu}</RowMenu>
    </div>
  );
}

function Empty({ title, description }: { title: string; description?: string }) {
  return (
    <div className="flex flex-col items-center gap-1 px-4 py-10 text-center">
      <p className="text-sm font-medium">{title}</p>
      {description && <p className="text-xs text-muted-foreground">{description}</p>}
    </div>
  );
}
