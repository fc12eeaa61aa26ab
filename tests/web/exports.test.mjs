// Every export the package's types promise exists in the shell's page API
// scripts that the package carries: a name added to pensly.d.ts without its
// function (or the reverse rename) fails here, not in the web team's app.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as api from '@pensly/api';
import { clearMocks, mockIPC } from '@pensly/api/mocks';

const ours = new Set(['isPensly', 'PenslyUnavailableError', 'mockIPC', 'mockWindows', 'clearMocks', 'runCallback']);

test('each area export names a member of the page API object', () => {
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
    assert.ok(Object.keys(api.window).length > 5 && Object.keys(api.updater).length === 2);
  } finally {
    clearMocks();
  }
});
