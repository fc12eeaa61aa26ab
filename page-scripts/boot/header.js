// Marks the page as running inside the shell and makes sure the bridge
// object exists before the other shell scripts add to it.
(function () {
  'use strict';
  Object.defineProperty(window, '__PENSLY_SHELL__', {
    value: true,
    enumerable: false,
    writable: false,
    configurable: false,
  });
  if (!window.__PENSLY_BRIDGE__) {
    window.__PENSLY_BRIDGE__ = { plugins: {} };
  }
})();
