// The package's exports (made from pensly.d.ts) and the page API object (made
// by the shell's page scripts, which the package carries) name the same
// things: a name added to one side only fails here, not in the web team's app.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as api from '@pensly/api';
import { clearMocks, mockIPC } from '@pensly/api/mocks';

// The package's own additions.
const ours = new Set([
  'isPensly',
  'PenslyError',
  'supports',
  'version',
  'mockCommands',
  'mockIPC',
  'mockWindows',
  'clearMocks',
  'emit',
  'listeners',
  'chooseMenuItem',
  'runCallback',
]);

test('the area modules and the page API object name the same members', () => {
  mockIPC(() => null);
  try {
    const object = globalThis.__PENSLY__;
    const missing = [];
    for (const [area, module] of Object.entries(api)) {
      if (typeof module !== 'object') continue;
      for (const name of Object.keys(module)) {
        if (!ours.has(name) && !(object[area] && name in object[area])) missing.push(`${area}.${name}`);
      }
    }
    assert.deepEqual(missing, []);
    const untyped = [];
    for (const area of Object.keys(object)) {
      for (const name of Object.keys(object[area])) {
        if (!(api[area] && name in api[area])) untyped.push(`${area}.${name}`);
      }
    }
    assert.deepEqual(untyped, []);
  } finally {
    clearMocks();
  }
});
