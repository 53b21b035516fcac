// The stored messages of each conversation: the loaded window of the active branch, older pages,
// the sibling groups for switching versions, and the local previews of a sent message's
// attachments until the stored ones arrive.

import { invoke } from "@/lib/bridge";
import type { Message, SiblingGroup } from "@/lib/contract.gen";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { LocalAttachment, SendRequest, StoreContext } from "./messageState";
import { registerReset } from "./resetRegistry";

export const PAGE_SIZE = 100;

export interface StoredMessagesActions {
  loadMessages(id: string): Promise<void>;
  loadOlderMessages(id: string): Promise<boolean>;
  loadAllMessages(id: string): Promise<void>;
  ensureMessageLoaded(id: string, messageId: string): Promise<void>;
  refreshSiblingGroups(id: string): Promise<void>;

  setActiveBranch(id: string, messageId: string): Promise<void>;
  deleteMessagesFrom(id: string, messageId: string): Promise<void>;
  addMessage(id: string, message: Message): void;
  reconcileLocalAttachments(id: string, messageId: string, storedCount: number): void;
}

// Outside the store state: optimistic ids and the collectors of running loads.
export const unconfirmedMessageIds = new Set<string>();
const runningLoads = new Map<string, Set<Map<string, Message>>>();

registerReset(() => {
  unconfirmedMessageIds.clear();
  runningLoads.clear();
});

/** Whether a message is an optimistic one the core has not confirmed yet. */
export function isUnconfirmedMessage(id: string): boolean {
  return unconfirmedMessageIds.has(id);
}

/** Hands a message that arrives while loads run to those loads, so none of them drops it. */
export function feedLoads(id: string, message: Message) {
  for (const collector of runningLoads.get(id) ?? []) collector.set(message.id, message);
}

/** Replaces the message with the same id or appends it. */
export function upsert(messages: Message[], message: Message) {
  const i = messages.findIndex((m) => m.id === message.id);
  if (i >= 0) messages[i] = message;
  else messages.push(message);
}

/** Size in bytes of base64 data (a data URL or bare base64 text). */
export function base64Size(data: string): number {
  const comma = data.indexOf(",");
  const body = comma >= 0 ? data.slice(comma + 1) : data;
  const padding = body.endsWith("==") ? 2 : body.endsWith("=") ? 1 : 0;
  return Math.max(0, Math.floor((body.length * 3) / 4) - padding);
}

/** Local previews of a message's attachments, shown until the stored ones arrive. */
export function buildLocalAttachments(
  messageId: string,
  request: Pick<SendRequest, "reuseAttachments" | "files" | "images">,
): LocalAttachment[] {
  const out: LocalAttachment[] = [];
  (request.reuseAttachments ?? []).forEach((stored, i) =>
    out.push({
      id: `local-${messageId}-file-${i}`,
      name: stored.file_name ?? "",
      mimeType: stored.mime_type ?? "application/octet-stream",
      size: stored.file_size ?? 0,
      stored,
    }),
  );
  const reused = out.length;
  (request.files ?? []).forEach((f, i) =>
    out.push({
      id: `local-${messageId}-file-${reused + i}`,
      name: f.name,
      mimeType: f.mimeType,
      size: f.base64 ? base64Size(f.base64) : new TextEncoder().encode(f.content ?? "").length,
      content: f.content,
      base64: f.base64 ?? undefined,
    }),
  );
  (request.images ?? []).forEach((img, i) =>
    out.push({
      id: `local-${messageId}-image-${i}`,
      name: img.name,
      mimeType: img.mimeType,
      size: base64Size(img.base64),
      dataUrl: img.base64.startsWith("data:") ? img.base64 : `data:${img.mimeType};base64,${img.base64}`,
    }),
  );
  return out;
}

export function groupsToMap(groups: SiblingGroup[]): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const g of groups) out[g.parent_id ?? ""] = g.message_ids;
  return out;
}

export function storedMessages({ get, update, state }: StoreContext): StoredMessagesActions {
  return {
    async loadMessages(id) {
      const collector = new Map<string, Message>();
      update(id, (c) => {
        c.isLoading = true;
      });
      let loads = runningLoads.get(id);
      if (!loads) runningLoads.set(id, (loads = new Set()));
      loads.add(collector);
      try {
        const [page, groups, stopped] = await Promise.all([
          invoke("list_messages_by_conversation", { conversationId: id, limit: PAGE_SIZE + 1 }),
          invoke("get_sibling_groups", { conversationId: id }).catch(() => [] as SiblingGroup[]),
          // Replies stopped in an earlier run keep their "Stopped" mark.
          invoke("list_stopped_replies", { conversationId: id }).catch(() => [] as string[]),
        ]);
        const hasOlder = page.length > PAGE_SIZE;
        const messages = hasOlder ? page.slice(-PAGE_SIZE) : [...page];
        for (const m of state(id).messages) if (unconfirmedMessageIds.has(m.id)) upsert(messages, m);
        for (const m of collector.values()) upsert(messages, m);
        update(id, (c) => {
          c.messages = messages;
          c.hasOlderMessages = hasOlder;
          c.siblingGroups = groupsToMap(groups);
          for (const messageId of stopped) c.runOutcomes[messageId] ??= { kind: "stopped" };
          c.isLoading = false;
        });
      } catch (e) {
        logger.error("Failed to load messages:", errorMessage(e));
        update(id, (c) => {
          c.isLoading = false;
        });
      } finally {
        loads.delete(collector);
        if (loads.size === 0) runningLoads.delete(id);
      }
    },

    async loadOlderMessages(id) {
      const c = state(id);
      if (!c.hasOlderMessages || c.isLoadingOlder || c.messages.length === 0) return false;
      const oldest = c.messages[0];
      update(id, (c) => {
        c.isLoadingOlder = true;
      });
      try {
        const page = await invoke("list_messages_by_conversation", {
          conversationId: id,
          limit: PAGE_SIZE + 1,
          beforeCreatedAt: oldest.created_at,
          beforeId: oldest.id,
        });
        const hasOlder = page.length > PAGE_SIZE;
        const older = hasOlder ? page.slice(-PAGE_SIZE) : page;
        update(id, (c) => {
          const known = new Set(c.messages.map((m) => m.id));
          c.messages = [...older.filter((m) => !known.has(m.id)), ...c.messages];
          c.hasOlderMessages = hasOlder;
          c.isLoadingOlder = false;
        });
        return older.length > 0;
      } catch (e) {
        logger.error("Failed to load older messages:", errorMessage(e));
        update(id, (c) => {
          c.isLoadingOlder = false;
        });
        return false;
      }
    },

    async loadAllMessages(id) {
      for (;;) {
        const c = state(id);
        if (!c.hasOlderMessages) return;
        if (c.isLoadingOlder) {
          await new Promise((r) => setTimeout(r, 0));
          continue;
        }
        if (!(await get().loadOlderMessages(id)) && !state(id).isLoadingOlder) return;
      }
    },

    async ensureMessageLoaded(id, messageId) {
      for (;;) {
        const c = state(id);
        if (c.messages.some((m) => m.id === messageId) || !c.hasOlderMessages) return;
        if (c.isLoadingOlder) {
          await new Promise((r) => setTimeout(r, 0));
          continue;
        }
        if (!(await get().loadOlderMessages(id)) && !state(id).isLoadingOlder) return;
      }
    },

    async refreshSiblingGroups(id) {
      try {
        const groups = await invoke("get_sibling_groups", { conversationId: id });
        update(id, (c) => {
          c.siblingGroups = groupsToMap(groups);
        });
      } catch (e) {
        logger.error("Failed to refresh sibling groups:", errorMessage(e));
      }
    },

    async setActiveBranch(id, messageId) {
      try {
        await invoke("set_active_message", { conversationId: id, messageId });
        await get().loadMessages(id);
      } catch (e) {
        logger.error("Failed to switch branch:", errorMessage(e));
        throw e;
      }
    },

    async deleteMessagesFrom(id, messageId) {
      await invoke("delete_messages_from", { conversationId: id, messageId });
      update(id, (c) => {
        const i = c.messages.findIndex((m) => m.id === messageId);
        if (i >= 0) c.messages = c.messages.slice(0, i);
      });
      await get().refreshSiblingGroups(id);
    },

    addMessage(id, message) {
      feedLoads(id, message);
      update(id, (c) => {
        upsert(c.messages, message);
        c.isWaitingForAI = false;
      });
    },

    reconcileLocalAttachments(id, messageId, storedCount) {
      const local = state(id).localAttachments[messageId];
      if (!local || storedCount < local.length) return;
      update(id, (c) => {
        delete c.localAttachments[messageId];
      });
    },
  };
}
