// The page API's `process` member: end the application with a code, or ask
// for a relaunch. Does nothing when the page API object is absent.
(function () {
  'use strict';
  const api = window.__PENSLY__;
  if (!api || !api.core) return;
  const invoke = api.core.invoke;

  async function exit(code = 0) {
    return invoke('plugin:process|exit', { code });
  }

  async function relaunch() {
    return invoke('plugin:process|restart');
  }

  Object.defineProperty(api, 'process', {
    value: Object.freeze({ exit, relaunch }),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
