// The command and event client over the shell's script bridge. Every exchange with the core goes
// through `invoke` (a named command with one argument object) and `listen` (a named event). Both
// are typed by the contract generated from the core's tables (./contract.gen.ts): a misspelt
// command, argument or event does not compile.

import type { Commands, Events } from "./contract.gen";

/** Commands of the shell's own plugins ("plugin:window|set_theme"), outside the core's table. */
export type PluginCommand = `plugin:${string}|${string}`;
export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];
export type EventName = keyof Events;
export type EventPayload<E extends EventName> = Events[E];

// The argument object may be left out where every argument is optional.
type InvokeRest<K extends CommandName | PluginCommand> = K extends CommandName
  ? Record<never, never> extends CommandArgs<K>
    ? [args?: CommandArgs<K>, options?: InvokeOptions]
    : [args: CommandArgs<K>, options?: InvokeOptions]
  : [args?: Record<string, unknown>, options?: InvokeOptions];

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface ScriptBridge {
  invoke(cmd: string, args?: Record<string, unknown>, options?: InvokeOptions): Promise<unknown>;
  transformCallback(fn: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  convertFileSrc(path: string, protocol?: string): string;
}

declare global {
  interface Window {
    __LUMADRIFT__?: ScriptBridge;
  }
}

/** Whether the page runs inside the shell (as opposed to a plain browser or a test without a bridge). */
export function isInShell(): boolean {
  return typeof window !== "undefined" && window.__LUMADRIFT__ !== undefined;
}

function bridge(): ScriptBridge {
  const b = typeof window !== "undefined" ? window.__LUMADRIFT__ : undefined;
  if (!b) throw new Error("The script bridge is not available");
  return b;
}

/** Calls a command; resolves with its result or rejects with the core's error value unchanged. */
export function invoke<K extends CommandName | PluginCommand>(
  cmd: K,
  ...[args = {}, options]: InvokeRest<K>
): Promise<K extends CommandName ? CommandResult<K> : unknown> {
  try {
    return bridge().invoke(cmd, args, options) as Promise<K extends CommandName ? CommandResult<K> : unknown>;
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

export type UnlistenFn = () => void;

export type EventTarget = { kind: "Any" } | { kind: "AnyLabel"; label: string };

/** Subscribes to a core event. Resolves to a function that ends the subscription. */
export async function listen<E extends EventName>(
  event: E,
  handler: (event: BridgeEvent<EventPayload<E>>) => void,
  options: { target?: string } = {},
): Promise<UnlistenFn> {
  const b = bridge();
  const target: EventTarget =
    options.target === undefined ? { kind: "Any" } : { kind: "AnyLabel", label: options.target };
  const handlerId = b.transformCallback((e) => handler(e as BridgeEvent<EventPayload<E>>));
  let eventId: number;
  try {
    eventId = (await b.invoke("plugin:event|listen", { event, target, handler: handlerId })) as number;
  } catch (e) {
    b.unregisterCallback(handlerId);
    throw e;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    b.unregisterCallback(handlerId);
    b.invoke("plugin:event|unlisten", { event, eventId }).catch(() => {
      // The listener is gone on the page side already; a failed removal on the core side only
      // costs an undelivered event.
    });
  };
}

/**
 * Subscribes for an owner that may be torn down before the subscription resolves. The returned
 * teardown ends the subscription at once if it is live, or as soon as it arrives otherwise, so no
 * listener outlives its owner. A failed subscription is reported through `onError` and not retried.
 */
export function subscribe<E extends EventName>(
  event: E,
  handler: (event: BridgeEvent<EventPayload<E>>) => void,
  onError: (error: unknown) => void,
): () => void {
  let cancelled = false;
  let unlisten: UnlistenFn | null = null;
  listen(event, handler).then(
    (fn) => {
      if (cancelled) fn();
      else unlisten = fn;
    },
    (e) => {
      if (!cancelled) onError(e);
    },
  );
  return () => {
    cancelled = true;
    if (unlisten) {
      unlisten();
      unlisten = null;
    }
  };
}

/** URL of a local file through the shell's asset scheme. */
export function convertFileSrc(path: string, protocol = "asset"): string {
  const b = typeof window !== "undefined" ? window.__LUMADRIFT__ : undefined;
  if (b) return b.convertFileSrc(path, protocol);
  return `${protocol}://localhost/${encodeURIComponent(path)}`;
}
