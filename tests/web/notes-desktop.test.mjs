// The notes web team's kind of unit test: it runs under Node (or in a plain
// browser) with the shell's commands answered by the package's mock kit.
import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { app } from '@pensly/api';
import { PenslyError } from '@pensly/api/core';
import { chooseMenuItem, clearMocks, listeners, mockCommands } from '@pensly/api/mocks';
import { startDesktopFeatures } from './notes-desktop.js';

afterEach(() => clearMocks());

test('desktop features answer the mocked shell', async () => {
  const calls = [];
  const answer = (cmd, value) => () => {
    calls.push(cmd);
    return value;
  };
  mockCommands({
    'plugin:app|version': answer('plugin:app|version', '0.1.0'),
    'plugin:updater|check': answer('plugin:updater|check', {
      rid: 5,
      currentVersion: '0.1.0',
      version: '0.2.0',
      date: null,
      body: null,
      rawJson: {},
    }),
    'plugin:app|name': () => {
      throw 'no name in this test';
    },
  });
  let newNotes = 0;
  const offers = [];
  const started = await startDesktopFeatures({
    onNewNote: () => (newNotes += 1),
    onUpdateOffered: (version) => offers.push(version),
  });
  assert.equal(started.version, '0.1.0');
  assert.deepEqual(offers, ['0.2.0']);
  assert.deepEqual(calls, ['plugin:app|version', 'plugin:updater|check']);

  // The user choosing File > New Note in the shell's menu.
  assert.equal(listeners('pensly://new-note'), 1);
  chooseMenuItem('new-note');
  assert.equal(newNotes, 1);
  await started.stop();
  assert.equal(listeners('pensly://new-note'), 0);
  chooseMenuItem('new-note');
  assert.equal(newNotes, 1);

  // A mock's throw is the call's rejection, as the shell's error text is.
  await assert.rejects(app.getName(), (e) => e instanceof PenslyError && e.message === 'no name in this test');
});

test('without mocks nothing starts and every command rejects clearly', async () => {
  assert.equal(await startDesktopFeatures({ onNewNote() {}, onUpdateOffered() {} }), null);
  await assert.rejects(app.getVersion(), PenslyError);
  await assert.rejects(app.getVersion(), {
    name: 'PenslyError',
    code: 'unavailable',
    command: 'app.getVersion',
    message: 'Pensly page API is not available: this page is not running inside the Pensly desktop shell',
  });
});
