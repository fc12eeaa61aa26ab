// The page's half of the bridge transport: serialises each call and hands it,
// as an event on the document, to the transport in the shell's own script
// world (transport.js), which alone holds the launch's key; runs the page's
// callback when the outcome comes back the same way. Nothing here ever sees
// the key, so nothing a page patches can reveal it.
{
  const __penslyBridgeConfig = /*PENSLY_BRIDGE_CONFIG*/ { os: '', fetchCommand: '' };
  (function (config) {
    'use strict';
    const bridge = window.__PENSLY_BRIDGE__;

    const stringify = JSON.stringify;
    const isArray = Array.isArray;
    const isView = ArrayBuffer.isView;
    const ArrayBufferRef = ArrayBuffer;
    const Uint8ArrayRef = Uint8Array;
    const MapRef = Map;
    const HeadersRef = typeof Headers === 'function' ? Headers : null;
    const objectKeys = Object.keys;
    const fromEntries = Object.fromEntries;
    const arrayFrom = Array.from;
    const apply = Reflect.apply;
    const dispatchEvent = EventTarget.prototype.dispatchEvent;
    const addEventListener = EventTarget.prototype.addEventListener;
    const CustomEventRef = CustomEvent;
    const doc = document;

    const HOOK = '__penslyToIpc';
    const CALL_EVENT = 'pensly:call';
    const REPLY_EVENT = 'pensly:reply';
    const JSON_REPLY_EVENT = 'pensly:reply-json';
    const parse = JSON.parse;

    function isRaw(payload) {
      return payload instanceof ArrayBufferRef || isView(payload) || isArray(payload);
    }

    // A copy of the bytes of a raw payload, whatever view it came as.
    function rawBuffer(payload) {
      if (payload instanceof ArrayBufferRef) return payload.slice(0);
      if (isView(payload))
        return new Uint8ArrayRef(payload.buffer, payload.byteOffset, payload.byteLength).slice().buffer;
      return new Uint8ArrayRef(payload).buffer;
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

    function postMessage(message) {
      let call;
      try {
        const raw = isRaw(message.payload);
        const given = callerHeaders(message.options);
        const headers = [];
        for (const name of objectKeys(given)) headers.push(['' + name, given[name]]);
        const options = { ...(message.options || {}) };
        options.headers = { ...given };
        call = {
          cmd: '' + message.cmd,
          callback: message.callback,
          error: message.error,
          raw,
          body: raw ? rawBuffer(message.payload) : toJson(message.payload),
          headers,
          options: toJson(options),
        };
      } catch (e) {
        bridge.runCallback(message.error, '' + e);
        return;
      }
      apply(dispatchEvent, doc, [new CustomEventRef(CALL_EVENT, { detail: call })]);
    }

    apply(addEventListener, doc, [
      REPLY_EVENT,
      (event) => {
        const answer = event.detail;
        if (answer && typeof answer === 'object') bridge.runCallback(answer.id, answer.data);
      },
    ]);

    // A JSON reply as its text (transport.js says why): the ids of success
    // and failure and the text, in a detached fragment.
    apply(addEventListener, doc, [
      JSON_REPLY_EVENT,
      (event) => {
        const parts = event.relatedTarget && event.relatedTarget.childNodes;
        if (!parts || parts.length !== 3) return;
        const error = +parts[1].data;
        const text = parts[2].data;
        let value = null; // an empty reply, as the message handler's route reads it
        try {
          if (text !== '') value = parse(text);
        } catch (e) {
          bridge.runCallback(error, 'the reply is not valid JSON: ' + e);
          return;
        }
        bridge.runCallback(+parts[0].data, value);
      },
    ]);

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
  })(__penslyBridgeConfig);
}
