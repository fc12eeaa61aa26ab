// The page API's mocks member: helpers for a page's own tests. mockIPC routes
// every call of the page API to a handler of the page instead of the shell;
// mockWindows pretends the page lives in windows of other labels; clearMocks
// undoes both. The core member is wrapped here, before the other members take
// its invoke.
(function () {
  'use strict';
  const api = window.__PENSLY__;
  const bridge = window.__PENSLY_BRIDGE__;
  if (!api || !api.core) return;
  const original = api.core;
  let handler = null;
  let realMetadata;

  function invoke(cmd, args = {}, options) {
    if (handler === null) return original.invoke(cmd, args, options);
    const mock = handler;
    return new Promise((resolve) => resolve(mock(cmd, args, options)));
  }

  api.core = Object.freeze({ ...original, invoke });

  // handler(cmd, args, options) answers a call: its value (or promise)
  // resolves it, a throw rejects it.
  function mockIPC(mock) {
    if (typeof mock !== 'function') throw new TypeError('mockIPC needs a function');
    handler = mock;
  }

  function mockWindows(current, ...others) {
    if (realMetadata === undefined) realMetadata = bridge.metadata;
    bridge.metadata = {
      currentWindow: { label: current },
      currentWebview: { label: current },
      mockedWindows: [current, ...others],
    };
  }

  function clearMocks() {
    handler = null;
    if (realMetadata !== undefined) {
      bridge.metadata = realMetadata;
      realMetadata = undefined;
    }
  }

  Object.assign(api.mocks, { mockIPC, mockWindows, clearMocks });
})();
