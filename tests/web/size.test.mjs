// What one area costs a page's bundle: esbuild, minified, then gzip. The
// functions forward to the shell's page API object; the stand-in (the page
// API scripts run outside the shell) stays out unless a class or a function
// that answers at once is used. Prints the figures the README quotes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { gzipSync } from 'node:zlib';
import { build } from 'esbuild';

async function bundled(source) {
  const result = await build({
    stdin: { contents: source, resolveDir: process.cwd(), loader: 'js' },
    bundle: true,
    minify: true,
    format: 'esm',
    target: 'es2020',
    write: false,
    logLevel: 'silent',
  });
  const code = result.outputFiles[0].contents;
  return { code: Buffer.from(code).toString('utf8'), minified: code.length, gzip: gzipSync(code, { level: 9 }).length };
}

// A text only the stand-in carries.
const STAND_IN = '__CHANNEL__:';

const CASES = [
  ['shell: open', "import { open } from '@pensly/api/shell'; open('https://pensly.app/help');", 5120, 2048],
  [
    'event: listen, EventName',
    "import { listen, EventName } from '@pensly/api/event'; listen(EventName.NEW_NOTE, () => {});",
    6144,
    2560,
  ],
];

test('one area bundles small, without the stand-in', async () => {
  for (const [what, source, maxMinified, maxGzip] of CASES) {
    const size = await bundled(source);
    console.log(`${what}: ${size.minified} bytes minified, ${size.gzip} bytes gzip`);
    assert.equal(size.code.includes(STAND_IN), false, `${what} bundles the stand-in`);
    assert.ok(size.minified <= maxMinified, `${what}: ${size.minified} bytes minified (at most ${maxMinified})`);
    assert.ok(size.gzip <= maxGzip, `${what}: ${size.gzip} bytes gzip (at most ${maxGzip})`);
  }
  // For the README: what a class brings (it works outside the shell too).
  const withStandIn = await bundled("import { getCurrentWindow } from '@pensly/api/window'; getCurrentWindow();");
  assert.ok(withStandIn.code.includes(STAND_IN));
  console.log(`window: getCurrentWindow: ${withStandIn.minified} bytes minified, ${withStandIn.gzip} bytes gzip`);
});
