// The chooser helpers look for the chooser's window while the program maps and unmaps others
// (completion popups, tooltips). A window that vanishes while xdotool walks the tree makes the
// search die on an X error; read as "the chooser is gone", that once ended a chooser's
// submission early and failed a window test on a loaded machine.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chooserWindow } from '../fileChooser.js';

function churnWindows() {
  let running = true;
  const alive = new Set();
  (async () => {
    while (running) {
      const child = spawn('xmessage', ['-timeout', '1', 'churn'], { stdio: 'ignore' });
      alive.add(child);
      child.on('exit', () => alive.delete(child));
      await new Promise((r) => setTimeout(r, 5));
    }
  })();
  return () => {
    running = false;
    for (const child of alive) child.kill();
  };
}

test('a chooser is found, and not found, however many other windows come and go meanwhile', async () => {
  const chooser = spawn('xmessage', ['-title', 'Open', 'the chooser'], { stdio: 'ignore' });
  const stop = churnWindows();
  try {
    let shown = '';
    for (let i = 0; i < 200 && !shown; i += 1) {
      shown = chooserWindow('Open');
      if (!shown) await new Promise((r) => setTimeout(r, 20));
    }
    assert.ok(shown, 'the window titled "Open" never showed');
    for (let i = 0; i < 300; i += 1) {
      assert.equal(chooserWindow('Open'), shown, `search ${i} lost the chooser`);
      assert.equal(chooserWindow('Save'), '', `search ${i} found a chooser that is not there`);
    }
  } finally {
    stop();
    chooser.kill();
  }
});
