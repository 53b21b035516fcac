import { create } from "zustand";
import type {
  PermissionRequestEvent,
  PermissionWarning,
  SandboxEscalationCard,
  SandboxEscape,
} from "@/lib/contract.gen";
import { registerStore } from "./resetRegistry";

/** Scope of "allow for this session" and of "remember on this device". */
export type GrantScope = NonNullable<PermissionRequestEvent["grant"]>;

export interface ApprovalRequest {
  requestId: string;
  conversationId: string;
  toolName: string;
  subject: string;
  grant?: GrantScope | null;
  warning?: PermissionWarning | null;
  remember?: GrantScope | null;
  escalation?: SandboxEscalationCard | null;
  escape?: SandboxEscape | null;
  /** A server tool's call: the arguments it would be sent (indented JSON). */
  arguments?: string | null;
}

export interface QuestionOption {
  id: string;
  label: string;
  description?: string | null;
  recommended?: boolean;
}

export interface Question {
  id: string;
  header?: string | null;
  question: string;
  multi: boolean;
  options: QuestionOption[];
}

export interface QuestionRequest {
  requestId: string;
  conversationId: string;
  questions: Question[];
}

export interface ElicitationProperty {
  type?: "boolean" | "array" | "number" | "integer" | "string";
  title?: string;
  description?: string;
  default?: unknown;
  enum?: unknown[];
  enumNames?: string[];
  oneOf?: { const: unknown; title?: string }[];
  items?: { enum?: unknown[]; anyOf?: { const: unknown; title?: string }[] };
  format?: "email" | "uri" | "date";
  minimum?: number;
  maximum?: number;
  maxLength?: number;
}

export interface ElicitationRequest {
  requestId: string;
  serverName: string;
  mode: "url" | "form";
  message: string;
  url?: string;
  schema?: { properties?: Record<string, ElicitationProperty>; required?: string[] };
  /** The form's fields in the order the server wrote them (the schema's own keys arrive sorted). */
  fieldOrder?: string[];
  /** The conversation whose server connection asks; absent for the program's own connection. */
  conversationId?: string;
}

export interface RequestQueue<R extends { requestId: string }> {
  /** Oldest first; the dialog shows the first. */
  pending: R[];
  show(request: R): void;
  remove(requestId: string): void;
  reset(): void;
}

function createQueue<R extends { requestId: string }>(appendDuplicates: boolean) {
  const store = create<RequestQueue<R>>()((set) => ({
    pending: [],
    show: (request) =>
      set((s) =>
        !appendDuplicates && s.pending.some((r) => r.requestId === request.requestId)
          ? s
          : { pending: [...s.pending, request] },
      ),
    remove: (requestId) => set((s) => ({ pending: s.pending.filter((r) => r.requestId !== requestId) })),
    reset: () => set({ pending: [] }),
  }));
  registerStore(store);
  return store;
}

export const useApprovalQueue = createQueue<ApprovalRequest>(true);
export const useQuestionQueue = createQueue<QuestionRequest>(false);
export const useElicitationQueue = createQueue<ElicitationRequest>(false);

/** Drops the approvals of a conversation whose generation was stopped. */
export function clearConversationApprovals(conversationId: string): void {
  useApprovalQueue.setState((s) => ({ pending: s.pending.filter((r) => r.conversationId !== conversationId) }));
}
