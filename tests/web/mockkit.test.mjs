// The mock kit behaves like the shell: its event bus, windows and menus, the
// errors every call rejects with, and what a page learns about the shell.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { afterEach, test } from 'node:test';
import { isPensly, PenslyError, invoke, supports, version } from '@pensly/api/core';
import { emit, emitTo, listen, once } from '@pensly/api/event';
import { Menu } from '@pensly/api/menu';
import {
  chooseMenuItem,
  clearMocks,
  emit as shellEmit,
  listeners,
  mockCommands,
  mockIPC,
  mockWindows,
} from '@pensly/api/mocks';
import { open } from '@pensly/api/shell';
import { check } from '@pensly/api/updater';
import { getAllWebviews, getCurrentWebview } from '@pensly/api/webview';
import { getAllWebviewWindows } from '@pensly/api/webview-window';
import { getAllWindows, getCurrentWindow, Window } from '@pensly/api/window';

afterEach(() => clearMocks());

test('listen, once and unlisten on the mocked event bus', async () => {
  mockCommands(); // the kit answers on its own: events, windows, menus
  const heard = [];
  const stop = await listen('notes:saved', (e) => heard.push(['listen', e.payload]));
  await once('notes:saved', (e) => heard.push(['once', e.payload]));
  assert.equal(listeners('notes:saved'), 2);

  await emit('notes:saved', 1); // the page's own emit reaches its own listeners
  shellEmit('notes:saved', 2); // and so does the shell's
  assert.deepEqual(heard, [
    ['listen', 1],
    ['once', 1],
    ['listen', 2],
  ]);
  assert.equal(listeners('notes:saved'), 1);

  await stop();
  assert.equal(listeners(), 0);
  shellEmit('notes:saved', 3);
  assert.equal(heard.length, 3);
  await stop(); // twice is no error, as in the shell
});

test('events reach the listeners their target names', async () => {
  mockWindows('editor', 'main');
  const heard = [];
  await listen('ping', () => heard.push('any'));
  await listen('ping', () => heard.push('main'), { target: 'main' });
  await getCurrentWindow().listen('ping', () => heard.push('editor window'));
  await emitTo('main', 'ping');
  await emitTo({ kind: 'Webview', label: 'editor' }, 'ping');
  await emitTo({ kind: 'App' }, 'ping');
  assert.deepEqual(heard, ['any', 'main', 'any', 'any']);
  shellEmit('ping', null, { kind: 'Window', label: 'editor' });
  assert.deepEqual(heard.slice(4), ['any', 'editor window']);
});

test('menu items run their action when chosen', async () => {
  mockCommands();
  const chosen = [];
  const menu = await Menu.new({
    items: [
      { id: 'pin', text: 'Pin note', action: (id) => chosen.push(id) },
      { text: 'No action' },
    ],
  });
  await menu.popup();
  chooseMenuItem('pin');
  chooseMenuItem('pin');
  assert.deepEqual(chosen, ['pin', 'pin']);
  assert.throws(() => chooseMenuItem('nothing'), /no menu item "nothing"/);
});

test('windows that getAll* and getCurrent* see', async () => {
  mockWindows('editor', 'main', 'settings');
  assert.equal(getCurrentWindow().label, 'editor');
  assert.equal(getCurrentWebview().label, 'editor');
  assert.deepEqual((await getAllWindows()).map((w) => w.label), ['editor', 'main', 'settings']);
  assert.deepEqual((await getAllWebviews()).map((w) => w.label), ['editor', 'main', 'settings']);
  assert.deepEqual((await getAllWebviewWindows()).map((w) => w.label), ['editor', 'main', 'settings']);
  assert.equal((await Window.getByLabel('settings'))?.label, 'settings');
  // A handler of the test wins over the kit's.
  mockCommands({ 'plugin:window|get_all_windows': () => ['only'] });
  assert.deepEqual((await getAllWindows()).map((w) => w.label), ['only']);
});

test('a reset leaves nothing behind', async () => {
  mockWindows('editor');
  mockCommands({ 'plugin:app|version': () => '9.9.9' });
  await listen('left', () => assert.fail('a listener of an earlier test ran'));
  assert.equal(isPensly(), true);
  clearMocks();
  assert.equal(isPensly(), false);
  assert.equal(globalThis.__PENSLY__, undefined);
  mockIPC(() => null);
  assert.equal(listeners(), 0);
  shellEmit('left');
  assert.equal(getCurrentWindow().label, 'main');
  assert.equal(await invoke('plugin:app|version'), null);
});

// What each kind of failure rejects with: one class, a code to branch on,
// the shell's text as the message, and what was called.
const FAILURES = [
  ['a command the window may not call', 'Command plugin:process|restart not allowed by ACL', 'not-allowed', 'plugin:process|restart'],
  ['a command the shell lacks', 'Command plugin:notes|list not found', 'not-found', 'plugin:notes|list'],
  ['a missing argument', 'invalid args `code` for command `exit`: command exit missing required key code', 'invalid-args', 'plugin:notes|list'],
  ['a released resource', 'The resource id 5 is invalid.', 'invalid-args', 'plugin:notes|list'],
  ['anything else', 'update feed answered 404', 'failed', 'plugin:notes|list'],
];

test('every failure rejects with a PenslyError', async () => {
  for (const [what, text, code, command] of FAILURES) {
    mockIPC(() => {
      throw text;
    });
    await assert.rejects(invoke('plugin:notes|list'), (e) => {
      assert.ok(e instanceof PenslyError && e instanceof Error, what);
      assert.deepEqual([e.name, e.message, e.code, e.command], ['PenslyError', text, code, command], what);
      return true;
    });
  }
  mockIPC(() => {
    throw new Error('broken mock');
  });
  await assert.rejects(open('https://pensly.app'), { code: 'failed', command: 'shell.open', message: 'broken mock' });
  // Methods of objects the page API hands back reject the same way.
  mockIPC((cmd) => (cmd === 'plugin:updater|check' ? { rid: 1, currentVersion: '1', version: '2', date: null, body: null, rawJson: {} } : Promise.reject('Command plugin:updater|download not allowed by ACL')));
  const update = await check();
  await assert.rejects(update.download(), { code: 'not-allowed', command: 'plugin:updater|download' });
  await assert.rejects(update.install(), { code: 'failed', command: 'Update.install' });
});

test('an older shell without a member: calls reject, supports() says no', async () => {
  mockIPC(() => null);
  const api = globalThis.__PENSLY__;
  globalThis.__PENSLY__ = { ...api, updater: undefined, shell: {} };
  try {
    assert.equal(supports('updater'), false);
    assert.equal(supports('shell', 'open'), false);
    assert.equal(supports('event', 'listen'), true);
    const pending = check();
    assert.ok(pending instanceof Promise);
    await assert.rejects(pending, { code: 'unavailable', command: 'updater.check' });
    await assert.rejects(open('x'), { code: 'unavailable', message: /no page API member "shell.open"/ });
  } finally {
    globalThis.__PENSLY__ = api;
  }
  assert.equal(supports('updater', 'check'), true);
});

test('the version the package was made from', async () => {
  const pkg = createRequire(import.meta.url)('@pensly/api/package.json');
  assert.equal(version, pkg.version);
  assert.match(version, /^\d+\.\d+\.\d+$/);
});

test('an AbortSignal ends a subscription, a check and a download wait', async () => {
  mockCommands();
  const controller = new AbortController();
  let heard = 0;
  await listen('tick', () => heard++, { signal: controller.signal });
  shellEmit('tick');
  controller.abort();
  await new Promise((resolve) => setImmediate(resolve));
  shellEmit('tick');
  assert.equal(heard, 1);
  assert.equal(listeners('tick'), 0);
  await assert.rejects(listen('tick', () => {}, { signal: AbortSignal.abort() }), { code: 'aborted' });
  assert.equal(listeners('tick'), 0);

  let closed = 0;
  let answer;
  mockCommands({
    'plugin:updater|check': (args) => {
      assert.equal('signal' in args, false, 'the signal is not sent to the shell');
      return new Promise((resolve) => (answer = resolve));
    },
    'plugin:resources|close': () => {
      closed++;
      return null;
    },
  });
  const late = new AbortController();
  const checking = check({ signal: late.signal });
  late.abort();
  await assert.rejects(checking, { code: 'aborted', command: 'updater.check' });
  answer({ rid: 7, currentVersion: '1', version: '2', date: null, body: null, rawJson: {} });
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(closed, 1, 'an update found after the abort is released');
});
