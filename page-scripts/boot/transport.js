// The bridge transport, in the shell's own script world. Scripts of the page
// cannot reach this world's objects, so the launch's key, which exists only
// here, can be neither read nor intercepted by patching built-ins, and the
// message handler, registered in this world only, cannot be reached by any
// page or frame script. The page's world (bridge.js) hands each call over,
// already serialised, as an event on the document; the engine gives this
// world its own copy of the event's detail. Outcomes go back the same way.
//
// Small calls (a JSON body of at most SMALL_CALL units, no headers of the
// caller) go over the message handler, the quicker route; the shell answers
// them with the values the scheme would give. Raw bodies, larger ones and
// calls with headers go over the "ipc" custom scheme, and so does every call
// made while a scheme call is unanswered, so that the shell takes calls in
// the order the page made them. After the first failure of the scheme, every
// call goes over the message handler for the rest of the page's life.
(function (config) {
  'use strict';
  const key = config.key;
  const limit = config.maxCall;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.ipc;

  const CALL_EVENT = 'pensly:call';
  const POST_EVENT = 'pensly:post';
  const REPLY_EVENT = 'pensly:reply';
  const JSON_REPLY_EVENT = 'pensly:reply-json';
  const KEY_HEADER = 'Pensly-Invoke-Key';
  const REPLY_STATUS_HEADER = 'Pensly-Response';
  const OWN_HEADERS = ['content-type', 'pensly-callback', 'pensly-error', 'pensly-invoke-key'];

  const SMALL_CALL = 16384;
  // Where the shell can name the caller's origin as the scheme's Origin
  // header would.
  const SMALL_CALL_PROTOCOLS = ['http:', 'https:', 'pensly:'];
  const smallCalls = !!handler && SMALL_CALL_PROTOCOLS.indexOf(location.protocol) !== -1;

  let fallenBack = false;
  // Scheme calls sent and not yet answered.
  let onScheme = 0;

  function reply(id, data) {
    document.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: { id, data } }));
  }

  // A JSON reply goes over as its text, which the page's world parses. The
  // engine copies an event's detail into the other world value by value
  // (some 7 ms for a 4 MiB text), while the data of a text node is the same
  // string in both worlds: the text travels in a detached fragment, the
  // event's related target, after the ids it settles and fails.
  function replyJson(id, error, text) {
    const parts = document.createDocumentFragment();
    parts.append('' + id, '' + error, text);
    document.dispatchEvent(new FocusEvent(JSON_REPLY_EVENT, { relatedTarget: parts }));
  }

  // UTF-8 length of a text, counted only when it could pass the limit.
  function tooLarge(text) {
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

  // Posts a text; the shell may settle the post with an answer (a promise
  // where the engine gives one; its answer is "" when scripts answer).
  function post(text) {
    if (!handler) {
      console.error('[Pensly] the message handler transport is not available');
      return null;
    }
    const pending = handler.postMessage(text);
    if (!pending || typeof pending.then !== 'function') return null;
    return pending.then(null, () => '');
  }

  function fallBack(call, reason, resent) {
    console.warn(
      '[Pensly] the "ipc" custom scheme transport failed (' + reason + '); using the message handler from now on'
    );
    fallenBack = true;
    sendByHandler(call, resent);
  }

  function sendByScheme(call) {
    const headers = { __proto__: null };
    for (const [name, value] of call.headers) {
      if (OWN_HEADERS.indexOf(name.toLowerCase()) === -1) headers[name] = value;
    }
    headers['Content-Type'] = call.raw ? 'application/octet-stream' : 'application/json';
    headers['Pensly-Callback'] = '' + call.callback;
    headers['Pensly-Error'] = '' + call.error;
    headers[KEY_HEADER] = key;
    try {
      new Headers(headers);
    } catch (e) {
      // Refused before anything was sent: the shell has not seen the call.
      fallBack(call, e, false);
      return;
    }
    const body = call.raw ? new Uint8Array(call.body) : call.body;
    onScheme++;
    fetch('ipc://localhost/' + encodeURIComponent(call.cmd), { __proto__: null, method: 'POST', body, headers })
      .then((response) => {
        const id = response.headers.get(REPLY_STATUS_HEADER) === 'ok' ? call.callback : call.error;
        const type = ((response.headers.get('Content-Type') || '').split(',')[0].split(';')[0] || '')
          .trim()
          .toLowerCase();
        let reading;
        if (type === 'application/json') return response.text().then((json) => ({ id, json }));
        if (type === 'text/plain') reading = response.text();
        else reading = response.arrayBuffer();
        return reading.then((data) => ({ id, data }));
      })
      .then(
        (answer) => {
          onScheme--;
          if ('json' in answer) replyJson(answer.id, call.error, answer.json);
          else reply(answer.id, answer.data);
        },
        // The shell may have seen this call: the copy says so, and the shell
        // carries a call out only once.
        (reason) => {
          onScheme--;
          fallBack(call, reason, true);
        }
      );
  }

  function sendByHandler(call, resent) {
    let text;
    try {
      const options = JSON.parse(call.options);
      options.customProtocolIpcBlocked = fallenBack;
      const payload = call.raw ? Array.from(new Uint8Array(call.body)) : JSON.parse(call.body);
      const message = { cmd: call.cmd, callback: call.callback, error: call.error, options, payload };
      if (resent) message.resent = true;
      message.__penslyKey = key;
      text = JSON.stringify(message);
    } catch (e) {
      reply(call.error, '' + e);
      return;
    }
    // The shell does not read a text this long; say so here, where the call
    // can still be answered.
    if (tooLarge(text)) {
      reply(call.error, 'message is larger than ' + limit + ' bytes');
      return;
    }
    post(text);
  }

  const isId = (value) => typeof value === 'number' && value >>> 0 === value;

  // A small call on the message handler; false when it must take the scheme.
  // The shell reads nothing of a call's options but the caller's headers,
  // and a small call has none: its message carries no options.
  function sendSmall(call) {
    if (onScheme !== 0 || call.raw || call.headers.length !== 0) return false;
    if (call.body.length + call.cmd.length > SMALL_CALL) return false;
    if (!isId(call.callback) || !isId(call.error)) return false;
    let payload;
    try {
      payload = JSON.parse(call.body);
    } catch (e) {
      // The scheme answers a body it cannot read in its own words.
      return false;
    }
    const message = { cmd: call.cmd, callback: call.callback, error: call.error, payload, small: true };
    message.__penslyKey = key;
    const pending = post(JSON.stringify(message));
    // The reply, when the shell gives it as the answer: "1" or "0" (success
    // or failure) and its JSON text.
    if (pending)
      pending.then((answer) => {
        if (typeof answer === 'string' && answer !== '')
          replyJson(answer[0] === '1' ? call.callback : call.error, call.error, answer.slice(1));
      });
    return true;
  }

  // A copy of what bridge.js sent; anything else is not a call.
  function isCall(call) {
    return (
      call !== null &&
      typeof call === 'object' &&
      typeof call.cmd === 'string' &&
      typeof call.options === 'string' &&
      (call.raw ? call.body instanceof ArrayBuffer : typeof call.body === 'string') &&
      Array.isArray(call.headers) &&
      call.headers.every((h) => Array.isArray(h) && typeof h[0] === 'string' && typeof h[1] === 'string')
    );
  }

  document.addEventListener(CALL_EVENT, (event) => {
    const call = event.detail;
    if (!isCall(call)) return;
    if (fallenBack) sendByHandler(call, false);
    else if (!(smallCalls && sendSmall(call))) sendByScheme(call);
  });

  // The page's `ipc.postMessage`: its text goes to the handler as it is
  // (without the key), unless it is longer than the shell reads.
  document.addEventListener(POST_EVENT, (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    if (tooLarge(text)) {
      console.error('[Pensly] message is larger than ' + limit + ' bytes');
      return;
    }
    post(text);
  });
})(/*PENSLY_TRANSPORT_CONFIG*/ { key: '', maxCall: 0 });
