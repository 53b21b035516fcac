import type { BridgeEvent, ScriptBridge } from "@/lib/bridge";

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  /** Every invoke in call order. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Command handlers; a missing one rejects like the shell does for unknown commands. */
  handlers: Record<string, Handler>;
  /** Delivers an event to every live listener of it. */
  emit(event: string, payload?: unknown): void;
  /** Names of events with a live listener (both sides registered). */
  liveListeners(event: string): number;
  /** Makes "plugin:event|listen" wait until the returned release function is called. */
  holdListens(): () => void;
  commands(): string[];
  /** The page callback registered under an id (e.g. a progress channel passed to a command). */
  callback(id: unknown): ((payload: unknown) => void) | undefined;
}

/** Installs a fake script bridge with the shell's shape on window. */
export function installFakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const callbacks = new Map<number, (payload: unknown) => void>();
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextCallback = 1;
  let nextListener = 1;
  let held: Promise<void> | null = null;

  const fake: FakeBridge = {
    calls: [],
    handlers: {
      "plugin:event|listen": async (args) => {
        if (held) await held;
        const id = nextListener++;
        listeners.set(id, { event: String(args.event), handler: Number(args.handler) });
        return id;
      },
      "plugin:event|unlisten": (args) => {
        listeners.delete(Number(args.eventId));
        return null;
      },
      ...handlers,
    },
    emit(event, payload = null) {
      for (const [id, l] of listeners) {
        if (l.event !== event) continue;
        const cb = callbacks.get(l.handler);
        const e: BridgeEvent = { event, id, payload };
        cb?.(e);
      }
    },
    liveListeners(event) {
      return [...listeners.values()].filter((l) => l.event === event && callbacks.has(l.handler)).length;
    },
    holdListens() {
      let release!: () => void;
      held = new Promise<void>((r) => (release = r));
      return () => {
        held = null;
        release();
      };
    },
    commands() {
      return fake.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:"));
    },
    callback(id) {
      return callbacks.get(Number(id));
    },
  };

  const bridge: ScriptBridge = {
    async invoke(cmd, args = {}) {
      fake.calls.push({ cmd, args });
      const handler = fake.handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    },
    transformCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    convertFileSrc(path, protocol = "asset") {
      return `${protocol}://localhost/${encodeURIComponent(path)}`;
    },
  };
  Object.defineProperty(window, "__LUMADRIFT__", { value: bridge, configurable: true, writable: true });
  return fake;
}

export function removeFakeBridge(): void {
  delete (window as { __LUMADRIFT__?: unknown }).__LUMADRIFT__;
}

/** Handlers for the start-up commands of an empty, healthy installation. */
export function startupHandlers(overrides: Record<string, Handler> = {}): Record<string, Handler> {
  return {
    get_all_settings: () => [],
    get_setting: () => null,
    set_setting: () => null,
    get_self_user: () => ({ id: "user-1" }),
    list_all_models: () => [],
    list_providers: () => [],
    list_assistants: () => [],
    list_prompts: () => [],
    list_model_parameter_presets: () => [],
    list_conversations: () => [],
    list_mcp_servers: () => [],
    is_keychain_available: () => true,
    get_sync_setup_state: () => ({ needs_passphrase: false }),
    scan_skills: () => [],
    list_skills: () => [],
    "plugin:window|set_theme": () => null,
    "plugin:fs|write_text_file": () => null,
    ...overrides,
  };
}
