import { describe, expect, it } from "vitest";
import { installImmediateTasks } from "./immediateTasks";

type Post = (fn: (...a: unknown[]) => void, ...a: unknown[]) => void;
type Scope = Window & typeof globalThis;
/** The installed function, typed as the page sees it (Node's own type differs). */
const post = (win: Scope) => (win as unknown as { setImmediate: Post }).setImmediate;

/** A window of its own: messages it posts to itself arrive as later tasks, with itself as source. */
function fakeWindow() {
  const target = new EventTarget() as unknown as Scope & { deliver: (data: unknown, source: unknown) => void };
  target.deliver = (data, source) => {
    const event = new Event("message");
    Object.assign(event, { data, source });
    target.dispatchEvent(event);
  };
  target.postMessage = ((data: unknown) => setTimeout(() => target.deliver(data, target), 0)) as Scope["postMessage"];
  return target;
}

const turns = (n = 5) => new Promise((r) => setTimeout(r, n));

describe("installImmediateTasks", () => {
  it("runs each task later, one per message, in the order posted, with its arguments", async () => {
    const win = fakeWindow();
    installImmediateTasks(win);
    const ran: unknown[] = [];
    post(win)((a, b) => ran.push([a, b]), 1, 2);
    post(win)(() => ran.push("second"));
    expect(ran).toEqual([]);
    await turns();
    expect(ran).toEqual([[1, 2], "second"]);
  });

  it("takes no orders from other windows and leaves other messages to their listeners", async () => {
    const win = fakeWindow();
    installImmediateTasks(win);
    const seen: unknown[] = [];
    win.addEventListener("message", (e) => seen.push((e as MessageEvent).data));
    const ran: string[] = [];
    post(win)(() => ran.push("task"));
    // A frame of the page posting the same text to its parent runs nothing.
    win.deliver("lumadrift:immediate-task", {});
    expect(ran).toEqual([]);
    win.deliver("someone else's message", win);
    await turns();
    expect(ran).toEqual(["task"]);
    expect(seen).toEqual(["lumadrift:immediate-task", "someone else's message"]);
  });

  it("keeps a setImmediate the page already has", () => {
    const win = fakeWindow();
    const own = () => {};
    (win as unknown as { setImmediate: Post }).setImmediate = own;
    installImmediateTasks(win);
    expect(post(win)).toBe(own);
  });
});
