// Start-up failures end the process with their fixed statuses before any window opens.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { binary } from '../harness.js';

test('without a display the shell cannot be built: status 1 and a FATAL record', () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'lumadrift-e2e-'));
  try {
    const env = { ...process.env, HOME: root, XDG_DATA_HOME: root, XDG_CACHE_HOME: root };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const r = spawnSync(binary, [], { env, encoding: 'utf8', timeout: 30_000 });
    assert.equal(r.status, 1);
    assert.match(r.stderr, /FATAL: Failed to build the desktop application: /);
    // Nothing of the setup ran: no data folder was created.
    assert.equal(fs.existsSync(path.join(root, 'app.lumadrift.desktop')), false);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});
