import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { freezeJson } from "@/lib/freezeJson";
import { uuidv7 } from "@/lib/ids";
import { logger } from "@/lib/logger";
import type { Assistant, Conversation, ConversationParticipant, Model } from "@/lib/types";
import { useAssistantStore } from "./assistantStore";
import { useConversationSettingsStore } from "./conversationSettingsStore";
import { useModelStore } from "./modelStore";
import { registerReset, registerStore } from "./resetRegistry";

/** One entry of a conversation's participant summary (the list's avatars). */
export interface ParticipantSummary {
  participant_type: string;
  participant_id?: string | null;
  display_name?: string | null;
  avatar_type?: string | null;
  avatar_image_url?: string | null;
  avatar_image_path?: string | null;
  avatar_text?: string | null;
  avatar_bg?: string | null;
}

type DeletedListener = (conversationId: string) => void;
const deletedListeners = new Set<DeletedListener>();

/**
 * Lets stores that keep per-conversation state (the chat view's messages) forget it when a
 * conversation is deleted, without this store knowing them. Returns the unsubscribe function.
 */
export function onConversationDeleted(listener: DeletedListener): () => void {
  deletedListeners.add(listener);
  return () => deletedListeners.delete(listener);
}

/**
 * The rows a start lists first (the boot script asks for as many): the sidebar's first screens,
 * while the whole list, megabytes at tens of thousands of conversations, is read after the ready
 * layout is on the screen.
 */
export const CONVERSATION_HEAD_ROWS = 100;

/**
 * The list once the rest of it has come: `shown` is the list as the page has it (the head, and what
 * was created, renamed or moved up since), `all` the whole list as read. The rows shown stay as
 * they are, in their order; the others take their places among them by update time, except those
 * deleted meanwhile.
 */
export function mergeListedRest(shown: Conversation[], all: Conversation[], deleted: ReadonlySet<string>) {
  const have = new Set(shown.map((c) => c.id));
  const rest = all.filter((c) => !have.has(c.id) && !deleted.has(c.id));
  const merged: Conversation[] = [];
  let next = 0;
  for (const c of shown) {
    while (next < rest.length && rest[next].updated_at > c.updated_at) merged.push(rest[next++]);
    merged.push(c);
  }
  while (next < rest.length) merged.push(rest[next++]);
  return merged;
}

// While the rest of the list is read: the conversations deleted meanwhile, which that read may
// still hold.
let deletedBeforeRest: Set<string> | null = null;

export interface ConversationState {
  conversations: Conversation[];
  currentConversation: Conversation | null;
  draftConversation: Conversation | null;
  currentParticipants: ConversationParticipant[];
  selectedModel: Model | null;
  selectedAssistant: Assistant | null;
  lastUsedModel: Model | null;
  lastUsedAssistant: Assistant | null;
  pendingInput: string | null;
  isLoading: boolean;
  error: string | null;
  /** Participant summaries by conversation id, for the list's avatars. */
  participantSummaries: Record<string, ParticipantSummary[]>;

  /**
   * Whether the list holds only its first rows (a start's head): `loadRemainingConversations` reads
   * the rest.
   */
  hasMoreConversations: boolean;

  /**
   * Loads the list; `asked` is a `list_conversations` call already sent, whose answer is taken
   * instead. `limit` says the call asked for that many first rows only: a full head may have more.
   */
  loadConversations(asked?: Promise<Conversation[]>, limit?: number): Promise<void>;
  /** Reads the whole list when only its head is loaded, keeping what changed in the list meanwhile. */
  loadRemainingConversations(): Promise<void>;
  updateConversation(id: string, title: string): Promise<void>;
  deleteConversation(id: string): Promise<void>;
  openDraftConversation(): Promise<Conversation>;
  saveDraftConversation(id: string): Promise<void>;
  /** Whether a send into `id` has to wait for its draft (the conversation or its settings) to be stored. */
  hasUnsavedDraft(id: string): boolean;
  selectConversation(id: string): Promise<void>;
  setSelectedModel(model: Model | null): void;
  setSelectedAssistant(assistant: Assistant | null): void;
  setPendingInput(text: string | null): void;
  bumpConversation(id: string, lastMessage?: string): void;
  /**
   * Fetches the participant summaries of the listed conversations that are new or changed since
   * their last fetch (all of them when the user changed); `force` names conversations to fetch
   * again regardless; `only` limits the fetch to those conversations (the rows in view).
   */
  refreshParticipantSummaries(userId: string, force?: string[], only?: string[]): Promise<void>;
}

// The in-flight draft save, so that a second send into the same draft awaits it instead of
// creating the conversation twice.
let draftSave: { id: string; promise: Promise<void> } | null = null;
// What each summary was fetched for: the conversation's updated_at and the user id.
let summaryStamps = new Map<string, string>();
registerReset(() => {
  draftSave = null;
  deletedBeforeRest = null;
  summaryStamps = new Map();
  deletedListeners.clear();
});

const TAG = "[conversationStore]";

// The conversations by id, built once per version of the list.
const indexes = new WeakMap<Conversation[], Map<string, Conversation>>();
function indexOf(list: Conversation[]): Map<string, Conversation> {
  let index = indexes.get(list);
  if (!index) {
    index = new Map(list.map((c) => [c.id, c]));
    indexes.set(list, index);
  }
  return index;
}

export const useConversationStore = create<ConversationState>()(
  immer((set, get) => {
    /** Carries the last explicit model or assistant choice into a conversation without one. */
    const restoreLastUsed = () => {
      const { lastUsedModel, lastUsedAssistant } = get();
      if (lastUsedModel && !lastUsedModel.is_deleted) {
        logger.info(`${TAG} No participant found, using lastUsedModel:`, lastUsedModel.name);
        get().setSelectedModel(lastUsedModel);
      } else if (lastUsedAssistant) {
        logger.info(`${TAG} No participant found, using lastUsedAssistant:`, lastUsedAssistant.name);
        get().setSelectedAssistant(lastUsedAssistant);
      } else {
        logger.info(`${TAG} No model/assistant found, cleared selection`);
        set((s) => {
          s.selectedModel = null;
          s.selectedAssistant = null;
        });
      }
    };

    return {
      conversations: [],
      currentConversation: null,
      draftConversation: null,
      currentParticipants: [],
      selectedModel: null,
      selectedAssistant: null,
      lastUsedModel: null,
      lastUsedAssistant: null,
      pendingInput: null,
      isLoading: false,
      error: null,
      participantSummaries: {},
      hasMoreConversations: false,

      async loadConversations(asked, limit) {
        set((s) => {
          s.isLoading = true;
          s.error = null;
        });
        try {
          // Frozen before it is assigned: immer would freeze every row itself, far more slowly.
          const list = freezeJson(await (asked ?? invoke("list_conversations")));
          set((s) => {
            s.conversations = list;
            s.isLoading = false;
            s.hasMoreConversations = limit !== undefined && list.length >= limit;
          });
        } catch (e) {
          logger.error("Failed to load conversations:", errorMessage(e));
          set((s) => {
            s.error = errorMessage(e);
            s.isLoading = false;
          });
        }
      },

      async loadRemainingConversations() {
        if (!get().hasMoreConversations || deletedBeforeRest) return;
        const head = get().conversations;
        const deleted = new Set<string>();
        deletedBeforeRest = deleted;
        try {
          const all = freezeJson(await invoke("list_conversations"));
          const shown = get().conversations;
          // A whole list loaded meanwhile is newer than this one.
          if (!get().hasMoreConversations) return;
          let list = all;
          if (shown !== head) {
            list = mergeListedRest(shown, all, deleted);
            Object.freeze(list);
          }
          set((s) => {
            s.conversations = list;
            s.hasMoreConversations = false;
          });
        } catch (e) {
          logger.error("Failed to load conversations:", errorMessage(e));
          set((s) => {
            s.error = errorMessage(e);
          });
        } finally {
          if (deletedBeforeRest === deleted) deletedBeforeRest = null;
        }
      },

      async updateConversation(id, title) {
        try {
          const updated = await invoke("update_conversation", { id, title });
          set((s) => {
            const i = s.conversations.findIndex((c) => c.id === id);
            if (i >= 0) s.conversations[i] = updated;
            if (s.currentConversation?.id === id) s.currentConversation = updated;
          });
        } catch (e) {
          set((s) => {
            s.error = errorMessage(e);
          });
          throw e;
        }
      },

      async deleteConversation(id) {
        try {
          await invoke("delete_conversation", { id });
        } catch (e) {
          set((s) => {
            s.error = errorMessage(e);
          });
          throw e;
        }
        deletedBeforeRest?.add(id);
        for (const listener of [...deletedListeners]) listener(id);
        useConversationSettingsStore.getState().removeSettings(id);
        summaryStamps.delete(id);
        set((s) => {
          s.conversations = s.conversations.filter((c) => c.id !== id);
          delete s.participantSummaries[id];
          if (s.currentConversation?.id === id) s.currentConversation = null;
        });
      },

      async openDraftConversation() {
        const { draftConversation, currentConversation } = get();
        if (draftConversation && currentConversation?.id === draftConversation.id) return draftConversation;
        const now = new Date().toISOString();
        const draft: Conversation = { id: uuidv7(), title: "", created_at: now, updated_at: now };
        set((s) => {
          s.draftConversation = draft;
          s.currentConversation = draft;
          s.currentParticipants = [];
        });
        restoreLastUsed();
        const settings = useConversationSettingsStore.getState();
        if (draftConversation) settings.removeSettings(draftConversation.id);
        await settings.startDraft(draft.id);
        const assistant = get().selectedAssistant;
        if (assistant) await settings.initSettingsFromAssistant(draft.id, assistant);
        logger.info(`${TAG} Opened draft conversation:`, draft.id);
        return draft;
      },

      hasUnsavedDraft(id) {
        return (
          draftSave?.id === id ||
          get().draftConversation?.id === id ||
          Boolean(useConversationSettingsStore.getState().drafts[id])
        );
      },

      async saveDraftConversation(id) {
        const draft = get().draftConversation;
        if (draftSave?.id === id) {
          await draftSave.promise;
        } else if (draft && draft.id === id) {
          const promise = (async () => {
            const created = await invoke("create_conversation", {
              req: { id: draft.id, title: draft.title },
            });
            logger.info(`${TAG} Saved draft conversation:`, created.id);
            set((s) => {
              if (s.draftConversation?.id === id) s.draftConversation = null;
              s.conversations = [created, ...s.conversations.filter((c) => c.id !== created.id)];
              if (s.currentConversation?.id === id) s.currentConversation = created;
            });
          })();
          draftSave = { id, promise };
          try {
            await promise;
          } finally {
            if (draftSave?.promise === promise) draftSave = null;
          }
        }
        await useConversationSettingsStore.getState().persistDraft(id);
      },

      async selectConversation(id) {
        if (get().draftConversation?.id === id) return;
        try {
          const conversation = await invoke("get_conversation", { id });
          logger.info(`${TAG} Selected conversation:`, id);
          if (!conversation) {
            set((s) => {
              s.currentConversation = null;
              s.currentParticipants = [];
            });
            return;
          }
          const formerDraft = get().draftConversation;
          set((s) => {
            s.currentConversation = conversation;
            s.draftConversation = null;
          });
          const settings = useConversationSettingsStore.getState();
          if (formerDraft) settings.removeSettings(formerDraft.id);
          void settings.loadSettings(id);
          const participants = await invoke("list_conversation_participants", {
            conversationId: id,
          });
          set((s) => {
            s.currentParticipants = participants;
          });
          const last = [...participants]
            .reverse()
            .find((p) => p.participant_type === "model" || p.participant_type === "assistant");
          if (last?.participant_type === "model") {
            const model = useModelStore.getState().getModelById(String(last.participant_id));
            if (model && !model.is_deleted) {
              logger.info(`${TAG} Set selected model from conversation:`, model.name);
              get().setSelectedModel(model);
            } else if (model) {
              logger.info(`${TAG} Model is soft-deleted, not selecting:`, model.name);
              set((s) => {
                s.selectedModel = null;
                s.selectedAssistant = null;
              });
            }
          } else if (last?.participant_type === "assistant") {
            const assistant = useAssistantStore.getState().assistants.find((a) => a.id === last.participant_id);
            if (assistant) {
              logger.info(`${TAG} Set selected assistant from conversation:`, assistant.name);
              get().setSelectedAssistant(assistant);
            }
          } else {
            restoreLastUsed();
          }
          if (!get().selectedModel && !get().selectedAssistant) {
            await useConversationSettingsStore.getState().resetToolsAndSkillsToGlobal(id);
          }
        } catch (e) {
          logger.error("Failed to select conversation:", errorMessage(e));
          set((s) => {
            s.error = errorMessage(e);
          });
        }
      },

      setSelectedModel(model) {
        if (model?.is_deleted) {
          logger.warn(`${TAG} Refusing to select soft-deleted model:`, model.name);
          return;
        }
        set((s) => {
          s.selectedModel = model;
          s.selectedAssistant = null;
          s.lastUsedModel = model;
          s.lastUsedAssistant = null;
        });
      },

      setSelectedAssistant(assistant) {
        set((s) => {
          s.selectedAssistant = assistant;
          s.selectedModel = null;
          s.lastUsedAssistant = assistant;
          s.lastUsedModel = null;
        });
      },

      setPendingInput(text) {
        set((s) => {
          s.pendingInput = text;
        });
      },

      bumpConversation(id, lastMessage) {
        set((s) => {
          const i = s.conversations.findIndex((c) => c.id === id);
          if (i < 0) return;
          const [entry] = s.conversations.splice(i, 1);
          entry.updated_at = new Date().toISOString();
          if (lastMessage !== undefined) entry.last_message = lastMessage;
          s.conversations.unshift(entry);
        });
      },

      async refreshParticipantSummaries(userId, force = [], only) {
        const forced = new Set(force);
        const { conversations } = get();
        // The rows in view are looked up, not found by a pass over the whole list.
        const candidates = only
          ? [...new Set([...only, ...force])].flatMap((id) => indexOf(conversations).get(id) ?? [])
          : conversations;
        const wanted = candidates.filter(
          (c) => forced.has(c.id) || summaryStamps.get(c.id) !== `${userId}|${c.updated_at}`,
        );
        if (wanted.length === 0) return;
        const answers = await Promise.all(
          wanted.map(async (c) => {
            summaryStamps.set(c.id, `${userId}|${c.updated_at}`);
            try {
              const summary = await invoke("get_conversation_participant_summary", {
                conversationId: c.id,
                currentUserId: userId,
              });
              return [c.id, Array.isArray(summary) ? summary : []] as const;
            } catch (e) {
              logger.error(`Failed to load participants for conversation ${c.id}:`, errorMessage(e));
              return [c.id, [] as ParticipantSummary[]] as const;
            }
          }),
        );
        set((s) => {
          for (const [id, summary] of answers) s.participantSummaries[id] = summary;
        });
      },
    };
  }),
);
registerStore(useConversationStore);
