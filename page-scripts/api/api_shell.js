// The page API's `shell` member: open a link or other target with the
// system's default handler, or with a named browser. Does nothing when the
// page API object is absent.
(function () {
  'use strict';
  const api = window.__PENSLY__;
  if (!api || !api.core) return;
  const invoke = api.core.invoke;

  // openWith absent or null: the default handler for the target.
  async function open(path, openWith) {
    return invoke('plugin:shell|open', { path, with: openWith });
  }

  Object.defineProperty(api, 'shell', {
    value: Object.freeze({ open }),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
