import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { invoke } from "@/lib/bridge";
import { errorMessage } from "@/lib/errors";
import { uuidv7 } from "@/lib/ids";
import { logger } from "@/lib/logger";
import type { Assistant, Conversation, ConversationParticipant, Model } from "@/lib/types";
import { useAssistantStore } from "./assistantStore";
import { useModelStore } from "./modelStore";
import { registerStore } from "./resetRegistry";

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

  loadConversations(): Promise<void>;
  openDraftConversation(): Promise<Conversation>;
  selectConversation(id: string): Promise<void>;
  setSelectedModel(model: Model | null): void;
  setSelectedAssistant(assistant: Assistant | null): void;
  setPendingInput(text: string | null): void;
}

const TAG = "[conversationStore]";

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

      async loadConversations() {
        set((s) => {
          s.isLoading = true;
          s.error = null;
        });
        try {
          const list = await invoke("list_conversations");
          set((s) => {
            s.conversations = list;
            s.isLoading = false;
          });
        } catch (e) {
          logger.error("Failed to load conversations:", errorMessage(e));
          set((s) => {
            s.error = errorMessage(e);
            s.isLoading = false;
          });
        }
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
        logger.info(`${TAG} Opened draft conversation:`, draft.id);
        return draft;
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
          set((s) => {
            s.currentConversation = conversation;
            s.draftConversation = null;
          });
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
    };
  }),
);
registerStore(useConversationStore);
