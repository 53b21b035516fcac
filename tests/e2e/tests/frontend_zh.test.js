// The front end in the real window under a Simplified Chinese locale.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchWithLocale, railLabels, waitForReady } from './frontend_locale.js';

let app;
before(async () => {
  app = await launchWithLocale('zh_CN.UTF-8');
  await waitForReady(app.driver);
});
after(async () => { await app?.close(); });

test('starts in Simplified Chinese under a Chinese locale', async () => {
  assert.deepEqual(await railLabels(app.driver), ['对话', '联系人', '翻译', '资料库', '作品', '设置']);
  assert.equal(await app.driver.executeScript(`return localStorage.getItem('lumadrift_language')`), 'zh-CN');
});
