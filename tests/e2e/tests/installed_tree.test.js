// An installed tree (cmake --install into a DESTDIR) starts with its shipped resources: the model
// catalogue, the word dictionaries and the built-in skills are found from the installed executable,
// not from the build. It is also a desktop application: its entry, icons and metainfo are where
// desktops look for them.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

const here = path.dirname(new URL(import.meta.url).pathname);
const built = process.env.LUMADRIFT_BINARY ?? path.resolve(here, '../../../build/app/lumadrift');
const buildDir = path.resolve(path.dirname(built), '..');
const destdir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumadrift-install-'));
const prefix = '/opt/lumadrift-e2e';
after(() => fs.rmSync(destdir, { recursive: true, force: true }));

function logText(appData) {
  const dir = path.join(appData, 'logs');
  if (!fs.existsSync(dir)) return '';
  return fs.readdirSync(dir).map((f) => fs.readFileSync(path.join(dir, f), 'utf8')).join('');
}

const root = path.join(destdir, prefix.slice(1));
let installed = false;
function install() {
  if (installed) return;
  const run = spawnSync('cmake', ['--install', buildDir, '--prefix', prefix], {
    env: { ...process.env, DESTDIR: destdir },
    encoding: 'utf8',
  });
  assert.equal(run.status, 0, run.stderr);
  installed = true;
}

/** Width and height from a PNG's header chunk. */
function pngSize(file) {
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', `${file} is not a PNG`);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

test('the installed tree is a well-formed desktop application', () => {
  install();
  const share = path.join(root, 'share');
  const entryFile = path.join(share, 'applications', 'app.lumadrift.desktop');
  const metainfoFile = path.join(share, 'metainfo', 'app.lumadrift.metainfo.xml');
  for (const [tool, args] of [
    ['desktop-file-validate', [entryFile]],
    ['appstreamcli', ['validate', '--no-net', metainfoFile]],
  ]) {
    const run = spawnSync(tool, args, { encoding: 'utf8' });
    assert.equal(run.status, 0, `${tool}: ${run.stdout}${run.stderr}`);
  }

  const entry = Object.fromEntries(
    fs
      .readFileSync(entryFile, 'utf8')
      .split('\n')
      .filter((line) => line.includes('='))
      .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
  );
  // The entry starts the program that was installed beside it, found on the path by its name.
  assert.equal(entry.Exec.split(' ')[0], 'lumadrift');
  assert.ok(fs.existsSync(path.join(root, 'bin', entry.Exec.split(' ')[0])));
  // Its decoders run in the worker it finds from its own folder.
  fs.accessSync(path.join(root, 'lib', 'lumadrift', 'lumadrift-decoder'), fs.constants.X_OK);

  // Its icon exists at every hicolor size as a PNG of that size, and as the scalable source.
  for (const size of [16, 24, 32, 48, 64, 128, 256, 512]) {
    const png = path.join(share, 'icons', 'hicolor', `${size}x${size}`, 'apps', `${entry.Icon}.png`);
    assert.ok(fs.existsSync(png), png);
    assert.deepEqual(pngSize(png), [size, size], png);
  }
  assert.ok(fs.existsSync(path.join(share, 'icons', 'hicolor', 'scalable', 'apps', `${entry.Icon}.svg`)));

  // The metainfo names this entry, the same icon and the installed program.
  const metainfo = fs.readFileSync(metainfoFile, 'utf8');
  assert.match(metainfo, /<launchable type="desktop-id">app\.lumadrift\.desktop<\/launchable>/);
  assert.match(metainfo, new RegExp(`<icon type="stock">${entry.Icon.replace(/\./g, '\\.')}</icon>`));
  assert.match(metainfo, /<binary>lumadrift<\/binary>/);
});

test('an installed tree starts without a resource warning and knows real models', async () => {
  install();
  const program = path.join(root, 'bin', 'lumadrift');
  const catalogue = path.join(root, 'share', 'lumadrift', 'resources', 'models_dev.json');
  assert.ok(fs.existsSync(program));
  assert.ok(fs.existsSync(catalogue));
  assert.ok(fs.existsSync(path.join(root, 'share', 'lumadrift', 'resources', 'jieba', 'jieba.dict.utf8')));

  process.env.LUMADRIFT_BINARY = program;
  const { launch } = await import('../harness.js');
  const session = await launch();
  try {
    const info = await session.invoke('get_capabilities_cache_info');
    assert.equal(info.ok, true, JSON.stringify(info));
    assert.equal(info.value.source, 'bundled');
    assert.ok(info.value.entry_count > 100, JSON.stringify(info.value));
    const gpt = await session.invoke('get_model_capabilities', { providerType: 'openai', modelId: 'gpt-4o' });
    assert.equal(gpt.ok, true);
    assert.ok(gpt.value.max_context_length > 0, JSON.stringify(gpt.value));

    // The built-in skills ship with the resources and are found from the installed executable.
    const skills = await session.invoke('scan_skills');
    assert.equal(skills.ok, true, JSON.stringify(skills));
    const authoring = skills.value.find((s) => s.source === 'builtin' && s.path === 'skill-authoring');
    assert.ok(authoring, JSON.stringify(skills.value));
    assert.equal(authoring.local_path, path.join(root, 'share', 'lumadrift', 'resources', 'builtin-skills', 'skill-authoring'));

    const log = logText(session.dirs.appData);
    assert.match(log, new RegExp(`Loaded \\d+ model capability entries from ${catalogue.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
    assert.doesNotMatch(log, /No usable model capabilities/);
    // The word segmenter's dictionary is found among the installed resources: the first search
    // holding Chinese characters loads it (the search answers once it has).
    const dictionary = path.join(root, 'share', 'lumadrift', 'resources', 'jieba');
    assert.ok(!logText(session.dirs.appData).includes('Word segmenter loaded'), 'the dictionary loads only when needed');
    const search = await session.invoke('search_chat_history', { query: '北京大学' });
    assert.equal(search.ok, true, JSON.stringify(search));
    const loaded = () => logText(session.dirs.appData).includes(`Word segmenter loaded from ${dictionary}`);
    // The log is written by its own thread: wait for the line, with a generous bound.
    for (const until = Date.now() + 60000; !loaded() && Date.now() < until;) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.ok(loaded());
    // (The missing per-user snapshot of a first start is expected; no shipped file may be missing.)
    assert.equal(log.includes(`cannot read ${root}`), false);
  } finally {
    await session.close();
  }
});

// The fonts that archives are drawn with are compiled into the program: the installed tree carries
// no font file, and no installed program or library names a system font folder to read one from.
test('the installed tree looks up no font at run time', () => {
  install();
  const fontFile = /\.(ttf|otf|pcf|pcf\.gz|bdf|woff2?)$/i;
  const fontFolders = ['/usr/share/fonts', '/usr/local/share/fonts', '/usr/share/X11/fonts', '.fonts/'];
  const walk = (dir) =>
    fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
      const p = path.join(dir, e.name);
      return e.isDirectory() ? walk(p) : e.isFile() ? [p] : [];
    });
  const files = walk(root);
  assert.deepEqual(files.filter((f) => fontFile.test(f)), []);
  const binaries = files.filter((f) => {
    const head = Buffer.alloc(4);
    const fd = fs.openSync(f, 'r');
    try {
      fs.readSync(fd, head, 0, 4, 0);
    } finally {
      fs.closeSync(fd);
    }
    return head.toString('latin1') === '\x7fELF';
  });
  assert.ok(binaries.some((f) => f.endsWith(path.join('bin', 'lumadrift'))), JSON.stringify(binaries));
  for (const f of binaries) {
    const bytes = fs.readFileSync(f);
    for (const folder of fontFolders) assert.equal(bytes.includes(folder), false, `${f} names ${folder}`);
  }
});
