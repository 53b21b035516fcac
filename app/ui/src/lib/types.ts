// Records as the core answers them (snake_case fields). Only the fields the front end reads are
// typed; the rest travel along untouched.

export interface SettingRecord {
  key: string;
  value: string;
}

export interface User {
  id: string;
  [field: string]: unknown;
}

export interface Provider {
  id: string;
  name: string;
  provider_type?: string;
  [field: string]: unknown;
}

export interface Model {
  id: string;
  name: string;
  provider_id: string;
  model_id: string;
  is_starred?: boolean;
  is_deleted?: boolean;
  [field: string]: unknown;
}

export interface Assistant {
  id: string;
  name: string;
  [field: string]: unknown;
}

export interface Prompt {
  id: string;
  name: string;
  content?: string;
  [field: string]: unknown;
}

export interface ParameterPreset {
  id: string;
  name: string;
  is_default?: boolean;
  [field: string]: unknown;
}

export interface Conversation {
  id: string;
  title: string;
  created_at: string;
  updated_at: string;
  last_message?: string | null;
  [field: string]: unknown;
}

export interface ConversationParticipant {
  id: string;
  [field: string]: unknown;
}

export interface McpServer {
  id: string;
  name: string;
  enabled?: boolean;
  [field: string]: unknown;
}

export interface Skill {
  id: string;
  name: string;
  [field: string]: unknown;
}

export interface SearchProvider {
  id: string;
  is_default: boolean;
  [field: string]: unknown;
}

export interface SyncSetupState {
  enabled?: boolean;
  needs_passphrase: boolean;
  last_pass_error?: string | null;
  group_exists?: boolean;
  needs_onboarding?: boolean;
  [field: string]: unknown;
}
