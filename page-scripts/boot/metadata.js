// The labels of the window and webview this page lives in. The value is
// written in as JSON when the script is rendered for a webview.
(function (metadata) {
  'use strict';
  Object.defineProperty(window.__PENSLY_BRIDGE__, 'metadata', {
    value: metadata,
    enumerable: true,
    writable: true,
    configurable: true,
  });
})(/*PENSLY_METADATA*/ { currentWindow: { label: '' }, currentWebview: { label: '' } });
