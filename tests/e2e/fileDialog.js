// The desktop's file choosers, answered from the keyboard as a person would.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { TIMEOUT } from './user.js';

/**
 * Answers the desktop's file chooser titled `title` as a person would from the keyboard: open the
 * location field, type the path, press Enter.
 */
export async function chooseInFileDialog(title, target, { save = false } = {}) {
  let id = '';
  const until = Date.now() + TIMEOUT;
  while (!id && Date.now() < until) {
    try {
      id = execFileSync('xdotool', ['search', '--name', `^${title}$`], { encoding: 'utf8' }).trim().split('\n')[0];
    } catch {
      await new Promise((r) => setTimeout(r, 200));
    }
  }
  assert.ok(id, `no file chooser "${title}" opened`);
  await new Promise((r) => setTimeout(r, 500)); // the chooser lays out its folders first
  execFileSync('xdotool', ['windowfocus', '--sync', id]);
  // A save dialog's name field holds the proposed name; an open dialog takes the path in its location field.
  execFileSync('xdotool', ['key', '--clearmodifiers', save ? 'ctrl+a' : 'ctrl+l']);
  execFileSync('xdotool', ['type', '--delay', '15', target]);
  await new Promise((r) => setTimeout(r, 300));
  // Enter on a folder's path may first open the folder; Enter again chooses it.
  for (let attempt = 0; attempt < 3; attempt++) {
    try {
      execFileSync('xdotool', ['windowfocus', '--sync', id]);
      execFileSync('xdotool', ['key', 'Return']);
    } catch {
      return; // the chooser closed
    }
    await new Promise((r) => setTimeout(r, 800));
    try {
      execFileSync('xdotool', ['search', '--name', `^${title}$`]);
    } catch {
      return;
    }
  }
}

