// Local files through the asset scheme, and the fetch bridge's scheme for hidden fetch views.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launch } from '../harness.js';

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

let app;
before(async () => { app = await launch(); });
after(async () => { await app?.close(); });

async function loadImage(file) {
  return app.driver.executeAsyncScript(`
    const done = arguments[1];
    const img = new Image();
    img.onload = () => done('loaded ' + img.naturalWidth + 'x' + img.naturalHeight);
    img.onerror = () => done('refused');
    img.src = window.__LUMADRIFT__.convertFileSrc(arguments[0]);`, file);
}

test('an image inside the data folder loads through the asset scheme; one outside is refused', async () => {
  const inside = path.join(app.dirs.appData, 'attachments', 'files', 'pixel one.png');
  fs.mkdirSync(path.dirname(inside), { recursive: true });
  fs.writeFileSync(inside, PNG);
  const outside = path.join(app.dirs.home, 'pixel.png');
  fs.writeFileSync(outside, PNG);
  const link = path.join(app.dirs.appData, 'attachments', 'files', 'link.png');
  fs.symlinkSync(outside, link);

  assert.equal(await loadImage(inside), 'loaded 1x1');
  assert.equal(await loadImage(outside), 'refused');
  assert.equal(await loadImage(link), 'refused');
  assert.equal(await loadImage(path.join(app.dirs.appData, '..', '..', 'home', 'pixel.png')), 'refused');
});

test('lumadrift-wvf answers ok only to the owning hidden view, unknown and ignored otherwise', async () => {
  const r = await app.invoke('__e2e_wvf_probe');
  assert.equal(r.ok, true, JSON.stringify(r));
  const { bridge, page, ...words } = r.value.owner;
  assert.deepEqual(words, { owner: 'ok', unknown: 'unknown', none: 'ignored' });
  assert.equal(r.value.stranger.stolen, 'unknown');
  // Hidden views get neither the script bridge nor the program's page.
  assert.equal(bridge, 'undefined/undefined');
  assert.notEqual(page, '200');
  assert.deepEqual(r.value.delivered, ['<html>café fetched</html>']);
});

test('the main page cannot post to the fetch scheme', async () => {
  // The main page cannot reach the fetch scheme at all: its policy allows no such connection.
  const blocked = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    fetch('lumadrift-wvf://localhost/done?id=x', { method: 'POST', body: 'x' })
      .then((r) => r.text()).then((t) => done('answered ' + t), () => done('blocked'));`);
  assert.equal(blocked, 'blocked');
});
