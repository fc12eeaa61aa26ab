// The notes web team's kind of unit test: it runs under Node (or in a plain
// browser) with the shell's commands answered by mocks.
import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { app } from '@pensly/api';
import { PenslyUnavailableError } from '@pensly/api/core';
import { clearMocks, mockIPC, runCallback } from '@pensly/api/mocks';
import { startDesktopFeatures } from './notes-desktop.js';

afterEach(() => clearMocks());

test('desktop features answer the mocked shell', async () => {
  const calls = [];
  let newNoteHandler;
  mockIPC((cmd, args) => {
    calls.push(cmd);
    switch (cmd) {
      case 'plugin:app|version':
        return '0.1.0';
      case 'plugin:event|listen':
        newNoteHandler = args.handler;
        return 1;
      case 'plugin:event|unlisten':
        return null;
      case 'plugin:updater|check':
        return { rid: 5, currentVersion: '0.1.0', version: '0.2.0', date: null, body: null, rawJson: {} };
      default:
        throw `no mock for ${cmd}`;
    }
  });
  let newNotes = 0;
  const offers = [];
  const started = await startDesktopFeatures({
    onNewNote: () => (newNotes += 1),
    onUpdateOffered: (version) => offers.push(version),
  });
  assert.equal(started.version, '0.1.0');
  assert.deepEqual(offers, ['0.2.0']);

  // The shell delivering File > New Note.
  runCallback(newNoteHandler, { event: 'pensly://new-note', id: 1, payload: null });
  assert.equal(newNotes, 1);
  await started.stop();
  assert.deepEqual(calls, ['plugin:app|version', 'plugin:event|listen', 'plugin:updater|check', 'plugin:event|unlisten']);

  // A mock's throw is the call's rejection, as the shell's error text is.
  await assert.rejects(app.getName(), (e) => e === 'no mock for plugin:app|name');
});

test('without mocks nothing starts and every command rejects clearly', async () => {
  assert.equal(await startDesktopFeatures({ onNewNote() {}, onUpdateOffered() {} }), null);
  await assert.rejects(app.getVersion(), PenslyUnavailableError);
  await assert.rejects(app.getVersion(), {
    message: 'Pensly page API is not available: this page is not running inside the Pensly desktop shell',
  });
});
