// The chat screen: the current conversation's transcript above the composer.

import { useEffect, useRef, useState } from "react";
import { useBlobStore } from "@/stores/blobStore";
import { useConversationStore } from "@/stores/conversationStore";
import { useMessageStore } from "@/stores/messageStore";
import { Composer } from "./Composer";
import { ComposerResizeHandle } from "./ComposerResizeHandle";
import { McpAuthBanner } from "./McpAuthBanner";
import { Transcript } from "./Transcript";

export function ChatView() {
  const conversation = useConversationStore((s) => s.currentConversation);
  const isDraft = useConversationStore((s) =>
    Boolean(s.draftConversation && s.draftConversation.id === conversation?.id),
  );
  const id = conversation?.id ?? null;
  const view = useRef<HTMLDivElement>(null);
  const composer = useRef<HTMLDivElement>(null);
  const [composerHeight, setComposerHeight] = useState<number | null>(null);

  useEffect(() => {
    if (!id || isDraft) return;
    void useMessageStore.getState().loadMessages(id);
    // Files attached on another device: when any arrived, the transcript re-reads the resources.
    void useBlobStore
      .getState()
      .fetchForConversation(id)
      .then((fetched) => fetched && useMessageStore.getState().incrementAttachmentRefreshKey(id));
    // A draft becoming saved keeps its id: no reload then, the send already holds its messages.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);

  return (
    <div ref={view} className="flex min-h-0 flex-1 flex-col" data-chat-view data-chat-conversation-id={id ?? ""}>
      {id ? <Transcript key={id} conversationId={id} /> : <div className="flex-1" />}
      {id && <McpAuthBanner conversationId={id} />}
      <ComposerResizeHandle view={view} composer={composer} onResize={setComposerHeight} />
      <div ref={composer} className="flex shrink-0 flex-col">
        <Composer conversationId={id} height={composerHeight} />
      </div>
    </div>
  );
}
