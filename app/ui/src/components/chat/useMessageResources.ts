// Attachments, fetched pages and process steps of the loaded messages, read in batches.

import { useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { logger } from "@/lib/logger";
import type { Message } from "@/lib/contract.gen";
import { isUnconfirmedMessage, useMessageStore } from "@/stores/messageStore";
import type { MessageResources } from "./MessageItem";

export function useMessageResources(
  conversationId: string | null,
  messages: Message[],
  attachmentStatus: string,
  refreshKey: number,
): Record<string, MessageResources> {
  const [resources, setResources] = useState<Record<string, MessageResources>>({});
  const known = useRef<{ conversation: string | null; none: Set<string>; key: number }>({
    conversation: null,
    none: new Set(),
    key: 0,
  });

  useEffect(() => {
    if (known.current.conversation !== conversationId) {
      known.current = { conversation: conversationId, none: new Set(), key: refreshKey };
      setResources({});
    }
  }, [conversationId, refreshKey]);

  useEffect(() => {
    if (!conversationId || messages.length === 0) return;
    const confirmed = messages.filter((m) => !isUnconfirmedMessage(m.id));
    let ids: string[];
    const refreshing = known.current.key !== refreshKey;
    if (refreshing) {
      known.current.key = refreshKey;
      known.current.none.clear();
      ids = confirmed.map((m) => m.id);
    } else {
      ids = confirmed.filter((m) => !(m.id in resources) && !known.current.none.has(m.id)).map((m) => m.id);
      const newest = confirmed.at(-1);
      if (newest && (attachmentStatus === "complete" || refreshKey > 0) && !ids.includes(newest.id))
        ids.push(newest.id);
    }
    if (ids.length === 0) return;
    let cancelled = false;
    let answered = false;
    invoke("get_message_resources_batch", { messageIds: ids })
      .then((answer) => {
        if (cancelled) return;
        answered = true;
        for (const id of ids) if (!(id in answer)) known.current.none.add(id);
        // Most answers (a message just sent, a page of plain messages) hold nothing: a new map then
        // would only draw the transcript again.
        if (Object.keys(answer).length > 0) setResources((prev) => ({ ...prev, ...answer }));
        const store = useMessageStore.getState();
        for (const [id, r] of Object.entries(answer)) {
          store.reconcileLocalAttachments(conversationId, id, r.attachments?.length ?? 0);
        }
      })
      .catch((e) => logger.error("Failed to fetch message resources (batch)", errorMessage(e)));
    return () => {
      cancelled = true;
      // A refresh dropped before its answer (the messages changed meanwhile) is still owed: the next
      // run reads every message again, or a message read before the refresh keeps its stale resources.
      if (refreshing && !answered) known.current.key = -1;
    };
    // Resources are read for the ids that changed; the map itself is not a trigger.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [conversationId, messages, attachmentStatus, refreshKey]);

  return resources;
}
