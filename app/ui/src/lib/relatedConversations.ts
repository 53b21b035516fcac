// The conversations that use a library item (a preset, a system prompt): the core answers their
// ids, and the page shows those it has loaded, in the order the core gave them.
import { useEffect, useMemo, useState } from "react";
import { invoke } from "./bridge";
import { errorMessage } from "./errors";
import { logger } from "./logger";
import type { Conversation } from "./types";
import { useConversationStore } from "@/stores/conversationStore";

/** The loaded conversations among `ids`, in the order of `ids`; ids not loaded are dropped. */
export function pickLoaded(ids: readonly string[], conversations: readonly Conversation[]): Conversation[] {
  const byId = new Map(conversations.map((c) => [c.id, c]));
  const out: Conversation[] = [];
  for (const id of ids) {
    const c = byId.get(id);
    if (c) out.push(c);
  }
  return out;
}

/**
 * Asks `command` for the ids of the conversations that use an item, again whenever the loaded
 * conversation list changes; a failure is logged and shows as none. `enabled` false asks nothing.
 */
export type RelatedQuery =
  | { command: "list_conversation_ids_by_preset"; args: { presetId: string } }
  | { command: "list_conversation_ids_by_prompt"; args: { promptId: string } };

export function useRelatedConversations({ command, args }: RelatedQuery, enabled = true): Conversation[] {
  const conversations = useConversationStore((s) => s.conversations);
  const [ids, setIds] = useState<string[]>([]);
  const key = JSON.stringify(args);
  useEffect(() => {
    let live = true;
    if (!enabled) return;
    (invoke(command, JSON.parse(key) as never) as Promise<string[] | null>)
      .then((list) => live && setIds(Array.isArray(list) ? list : []))
      .catch((e) => {
        logger.error(`Failed to load related conversations (${command}):`, errorMessage(e));
        if (live) setIds([]);
      });
    return () => {
      live = false;
    };
  }, [command, key, enabled, conversations]);
  return useMemo(() => (enabled ? pickLoaded(ids, conversations) : []), [enabled, ids, conversations]);
}
