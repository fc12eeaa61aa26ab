// The bridge transport: sends each call to the shell over the "ipc" custom
// scheme, reads the reply, and after the first failure of that scheme uses
// the webview's message handler for the rest of the page's life.
//
// The launch's key is written into the literal below when the script is
// rendered. It lives in this block only: no page object holds it, no
// function's source text contains it, and it only ever travels inside
// null-prototype object literals handed to functions taken before any page
// script ran, so a page cannot read it by patching globals or prototypes.
{
  const __penslyTransportConfig = /*PENSLY_BRIDGE_CONFIG*/ { key: '', os: '', fetchCommand: '', maxCall: 0 };
  (function (config) {
    'use strict';
    const bridge = window.__PENSLY_BRIDGE__;
    const key = config.key;

    // Everything the key passes through, taken now.
    const fetchRef = window.fetch.bind(window);
    const stringify = JSON.stringify;
    const encode = encodeURIComponent;
    const isArray = Array.isArray;
    const isView = ArrayBuffer.isView;
    const ArrayBufferRef = ArrayBuffer;
    const Uint8ArrayRef = Uint8Array;
    const MapRef = Map;
    const HeadersRef = typeof Headers === 'function' ? Headers : null;
    const objectKeys = Object.keys;
    const fromEntries = Object.fromEntries;
    const arrayFrom = Array.from;
    const warn = console.warn.bind(console);
    const logError = console.error.bind(console);
    const handler = window.ipc;
    const postToHandler = handler && typeof handler.postMessage === 'function' ? handler.postMessage : null;

    const HOOK = '__penslyToIpc';
    const CALLBACK_HEADER = 'Pensly-Callback';
    const ERROR_HEADER = 'Pensly-Error';
    const KEY_HEADER = 'Pensly-Invoke-Key';
    const REPLY_STATUS_HEADER = 'Pensly-Response';
    const OWN_HEADERS = ['content-type', 'pensly-callback', 'pensly-error', 'pensly-invoke-key'];

    let fallenBack = false;

    // UTF-8 length of a text, counted only when it could pass the limit.
    function tooLarge(text) {
      const limit = config.maxCall;
      if (text.length * 3 <= limit) return false;
      if (text.length > limit) return true;
      let bytes = 0;
      for (let i = 0; i < text.length; i++) {
        const c = text.charCodeAt(i);
        if (c < 0x80) bytes += 1;
        else if (c < 0x800) bytes += 2;
        else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length &&
                 text.charCodeAt(i + 1) >= 0xdc00 && text.charCodeAt(i + 1) <= 0xdfff) {
          bytes += 4;
          i++;
        } else bytes += 3;
      }
      return bytes > limit;
    }

    function isRaw(payload) {
      return payload instanceof ArrayBufferRef || isView(payload) || isArray(payload);
    }

    // The bytes of a raw payload, whatever view it came as.
    function rawBytes(payload) {
      if (payload instanceof ArrayBufferRef) return new Uint8ArrayRef(payload);
      if (isView(payload)) return new Uint8ArrayRef(payload.buffer, payload.byteOffset, payload.byteLength);
      return new Uint8ArrayRef(payload);
    }

    function replacer(_key, value) {
      if (value instanceof MapRef) return fromEntries(value.entries());
      if (value instanceof Uint8ArrayRef) return arrayFrom(value);
      if (value instanceof ArrayBufferRef) return arrayFrom(new Uint8ArrayRef(value));
      if (value !== null && typeof value === 'object' && typeof value[HOOK] === 'function') return value[HOOK]();
      return value;
    }

    function toJson(value) {
      const text = stringify(value, replacer);
      return text === undefined ? 'null' : text;
    }

    // The caller's headers as a plain record of texts.
    function callerHeaders(options) {
      const out = { __proto__: null };
      const given = options && options.headers;
      if (!given) return out;
      if (HeadersRef && given instanceof HeadersRef) {
        given.forEach((value, name) => {
          out[name] = value;
        });
      } else if (isArray(given)) {
        for (const pair of given) out[pair[0]] = '' + pair[1];
      } else if (typeof given === 'object') {
        for (const name of objectKeys(given)) out[name] = '' + given[name];
      }
      return out;
    }

    function sendByScheme(message) {
      let body;
      let contentType;
      try {
        if (isRaw(message.payload)) {
          body = rawBytes(message.payload);
          contentType = 'application/octet-stream';
        } else {
          body = toJson(message.payload);
          contentType = 'application/json';
        }
      } catch (e) {
        bridge.runCallback(message.error, '' + e);
        return;
      }
      const given = callerHeaders(message.options);
      const headers = { __proto__: null };
      for (const name of objectKeys(given)) {
        if (OWN_HEADERS.indexOf(('' + name).toLowerCase()) === -1) headers[name] = given[name];
      }
      headers['Content-Type'] = contentType;
      headers[CALLBACK_HEADER] = '' + message.callback;
      headers[ERROR_HEADER] = '' + message.error;
      headers[KEY_HEADER] = key;
      const init = { __proto__: null, method: 'POST', body, headers };
      fetchRef('ipc://localhost/' + encode(message.cmd), init)
        .then((response) => {
          const id = response.headers.get(REPLY_STATUS_HEADER) === 'ok' ? message.callback : message.error;
          const type = ((response.headers.get('Content-Type') || '').split(',')[0].split(';')[0] || '')
            .trim()
            .toLowerCase();
          let reading;
          if (type === 'application/json') reading = response.json();
          else if (type === 'text/plain') reading = response.text();
          else reading = response.arrayBuffer();
          return reading.then((data) => ({ id, data }));
        })
        .then(
          (reply) => {
            bridge.runCallback(reply.id, reply.data);
          },
          (reason) => {
            warn(
              '[Pensly] the "ipc" custom scheme transport failed (' +
                reason +
                '); using the message handler from now on'
            );
            fallenBack = true;
            sendByHandler(message);
          }
        );
    }

    function sendByHandler(message) {
      if (!postToHandler) {
        logError('[Pensly] the message handler transport is not available');
        return;
      }
      let text;
      try {
        const options = { ...(message.options || {}) };
        options.headers = { ...callerHeaders(message.options) };
        options.customProtocolIpcBlocked = fallenBack;
        const payload = isRaw(message.payload) ? arrayFrom(rawBytes(message.payload)) : message.payload;
        // Written piece by piece so that the key never sits in an object that
        // the page could reach through a serialisation hook.
        text =
          '{"cmd":' +
          stringify('' + message.cmd) +
          ',"callback":' +
          toJson(message.callback) +
          ',"error":' +
          toJson(message.error) +
          ',"options":' +
          toJson(options) +
          ',"payload":' +
          toJson(payload) +
          ',"__penslyKey":' +
          stringify(key) +
          '}';
      } catch (e) {
        bridge.runCallback(message.error, '' + e);
        return;
      }
      // The shell does not read a text this long; say so here, where the
      // call can still be answered.
      if (tooLarge(text)) {
        bridge.runCallback(message.error, 'message is larger than ' + config.maxCall + ' bytes');
        return;
      }
      postToHandler(text);
    }

    function postMessage(message) {
      if (fallenBack) sendByHandler(message);
      else sendByScheme(message);
    }

    Object.defineProperty(bridge, 'postMessage', {
      value: postMessage,
      enumerable: false,
      writable: false,
      configurable: false,
    });
    Object.defineProperty(bridge, 'os', {
      value: config.os,
      enumerable: false,
      writable: false,
      configurable: false,
    });
    Object.defineProperty(bridge, 'channelFetchCommand', {
      value: config.fetchCommand,
      enumerable: false,
      writable: false,
      configurable: false,
    });
  })(__penslyTransportConfig);
}
