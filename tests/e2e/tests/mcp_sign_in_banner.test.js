// An HTTP MCP server whose sign-in has expired, in the real window: the server answers 401 and
// publishes where to sign in; a turn in a new conversation finds it so, and the banner above the
// message box offers "Sign in again" and "Dismiss". A screenshot of the banner is kept.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { takeScreenshot } from '../harness.js';
import { loopbackChat } from '../loopbackChat.js';

let site;
const base = () => `http://127.0.0.1:${site.address().port}`;

before(async () => {
  // Every MCP request needs a token it never gets; the discovery documents say where to sign in.
  site = http.createServer((req, res) => {
    const json = (body) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (req.url.startsWith('/.well-known/oauth-protected-resource')) {
      return json({ resource: `${base()}/mcp`, authorization_servers: [base()] });
    }
    if (req.url.startsWith('/.well-known/oauth-authorization-server') || req.url.startsWith('/.well-known/openid-configuration')) {
      return json({
        issuer: base(),
        authorization_endpoint: `${base()}/authorize`,
        token_endpoint: `${base()}/token`,
        registration_endpoint: `${base()}/register`,
        response_types_supported: ['code'],
        code_challenge_methods_supported: ['S256'],
      });
    }
    res.writeHead(401, {
      'www-authenticate': `Bearer resource_metadata="${base()}/.well-known/oauth-protected-resource"`,
      'content-type': 'application/json',
    });
    res.end('{"error":"invalid_token"}');
  });
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
});

after(async () => {
  await new Promise((resolve) => site?.close(resolve));
});

const chat = loopbackChat('mcp-sign-in', {
  title: 'Sign-in chat',
  async prepare({ app }) {
    const server = await app.invoke('create_mcp_server', {
      name: 'notes',
      endpoint: `${base()}/mcp`,
      config: { transport: 'http' },
    });
    assert.equal(server.ok, true, JSON.stringify(server));
  },
});

test('a server whose sign-in expired is named above the message box, with a new sign-in and a dismissal', async () => {
  const { provider, u, app } = chat;
  provider.scripts.push({ deltas: [{ content: 'Working without the notes.' }] });
  await u.send('Look through my notes');
  await u.waitInPage('document.querySelector("[data-mcp-auth-banner]")', 'no sign-in banner');
  const text = await app.driver.executeScript('return document.querySelector("[data-mcp-auth-banner]").textContent');
  assert.match(text, /notes/);
  assert.match(text, /Sign in again/);
  assert.match(text, /Dismiss/);
  await u.screenshot('banner');
  const folder = process.env.LUMADRIFT_SCREENSHOTS;
  if (folder) {
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'mcp-sign-in-banner.png'), await takeScreenshot(app.driver), 'base64');
  }
  await u.clickButton('Dismiss');
  await u.waitInPage('!document.querySelector("[data-mcp-auth-banner]")', 'the banner stayed after Dismiss');
});
