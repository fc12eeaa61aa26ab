// The bundled page in a plain headless Chromium, with no shell around it:
// the package must say it is outside Pensly and reject with its clear error.
// Usage: node --test browser.test.mjs (PENSLY_WEB_BUNDLE names the bundle)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

const UNAVAILABLE =
  'PenslyError: Pensly page API is not available: this page is not running inside the Pensly desktop shell';
const unavailable = (command) => ({ error: UNAVAILABLE, code: 'unavailable', command });

function chromium() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'pipe' });
      return name;
    } catch {}
  }
  return null;
}

test('outside the shell the page says so and every command rejects clearly', () => {
  const browser = chromium();
  assert.ok(browser, 'chromium is not installed (Debian package "chromium"; scripts/setup installs it)');
  const bundle = resolve(process.env.PENSLY_WEB_BUNDLE || 'page.bundle.js');
  const work = mkdtempSync(join(tmpdir(), 'pensly-web-browser-'));
  try {
    const page = join(work, 'page.html');
    writeFileSync(
      page,
      `<!doctype html><meta charset="utf-8"><pre id="result">pending</pre><script src="${pathToFileURL(bundle)}"></script>`,
    );
    const dom = execFileSync(
      browser,
      [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        `--user-data-dir=${join(work, 'profile')}`,
        '--virtual-time-budget=5000',
        '--dump-dom',
        pathToFileURL(page).href,
      ],
      { encoding: 'utf8', timeout: 120000, stdio: ['ignore', 'pipe', 'pipe'] },
    );
    const found = /<pre id="result">([\s\S]*?)<\/pre>/.exec(dom);
    assert.ok(found, `no result in the page:\n${dom}`);
    const text = found[1].replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
    assert.notEqual(text, 'pending', 'the bundle did not run');
    const out = JSON.parse(text);
    assert.match(out.version, /^\d+\.\d+\.\d+$/);
    delete out.version;
    assert.deepEqual(out, {
      isPensly: false,
      invoke: unavailable('app.getVersion'),
      event: unavailable('event.listen'),
      update: unavailable('updater.check'),
      once: unavailable('event.once'),
      denied: unavailable('process.relaunch'),
      supports: { shellOpen: false, updaterCheck: false, clipboard: false },
      channel: true,
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
