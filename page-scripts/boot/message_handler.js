// The page's `ipc` global: a frozen object whose only member forwards a text
// to the webview's script message handler "ipc". The handler's function is
// taken now, before any page script runs, so a page cannot stand in for it.
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.ipc;
  if (!handler || typeof handler.postMessage !== 'function') return;
  const post = handler.postMessage.bind(handler);
  const postMessage = Object.freeze(function postMessage(message) {
    post(message);
  });
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
