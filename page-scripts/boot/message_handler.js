// The page's `ipc` global: a frozen object whose only member forwards a text
// to the webview's script message handler "ipc". The handler lives in the
// shell's own script world, out of the page's reach: the text is handed to
// that world's transport (transport.js), which posts it.
(function () {
  'use strict';
  const apply = Reflect.apply;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const CustomEventRef = CustomEvent;
  const doc = document;
  const postMessage = Object.freeze(function postMessage(message) {
    apply(dispatchEvent, doc, [new CustomEventRef('pensly:post', { detail: message })]);
  });
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
