// The desktop's native file choosers, answered from the keyboard as a person would. Every step
// waits for what the chooser shows (its window on screen, its window gone), never for a time: the
// keys typed into a chooser that has the focus are taken in order, however busy the machine is.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { TIMEOUT } from './user.js';

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' });

/** The id of the chooser window titled `title` that is on screen, or '' when there is none. A
 *  search walks every window while the program maps and unmaps others (the location field's
 *  completion popup, tooltips); a window that vanishes mid-walk makes xdotool die on an X error,
 *  which says nothing about the chooser: only a clean "no match" counts as gone. */
export function chooserWindow(title) {
  let failure = '';
  for (let attempt = 0; attempt < 100; attempt += 1) {
    const found = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { encoding: 'utf8' });
    const id = (found.stdout ?? '').trim().split('\n')[0];
    if (id) return id;
    failure = (found.stderr ?? '').trim();
    if (found.status === 1 && !failure) return '';
  }
  throw new Error(`xdotool cannot search the windows: ${failure}`);
}

async function waitUntil(condition, ms) {
  const until = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > until) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;
}

/** Waits until the chooser titled `title` is on screen and has the keyboard; its window id. */
export async function openedChooser(title) {
  let id = '';
  await waitUntil(() => (id = chooserWindow(title)) !== '', TIMEOUT);
  assert.ok(id, `no chooser "${title}" opened`);
  xdotool('windowfocus', '--sync', id);
  return id;
}

/** Presses Enter in the chooser until it closes: Enter on a folder's path may first open the
 *  folder, and the next one chooses it. The key goes to the chooser's own window, so none reaches
 *  the program once the chooser has closed. A chooser that has not closed a while after an Enter
 *  gets another; after two, `retype` (when given) types its path again first, as a person would
 *  who sees the field hold something else (keys typed while a chooser on a loaded machine was still
 *  settling can be lost). The limit on the whole is a safety net. */
export async function submitChooser(id, title, retype = null) {
  const until = Date.now() + 3 * TIMEOUT;
  for (let presses = 0; chooserWindow(title) && Date.now() < until; presses += 1) {
    try {
      if (retype && presses >= 2) retype();
      xdotool('key', '--window', id, 'Return');
    } catch {
      // the window went away meanwhile, or another one did mid-call: the loop looks again
    }
    await waitUntil(() => !chooserWindow(title), 5_000);
  }
  assert.equal(chooserWindow(title), '', `the chooser "${title}" stayed open`);
}

/** Types `text` into the focused chooser, with `keys` (xdotool key names) pressed first. */
export function typeInChooser(id, keys, text) {
  xdotool('windowfocus', '--sync', id);
  for (const key of keys) xdotool('key', '--clearmodifiers', key);
  xdotool('type', '--delay', '15', text);
}
