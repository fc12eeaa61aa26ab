// Runs the shell's page scripts in node with stand-ins for the browser, then
// plays a page against them. Prints one "FAIL <what>" line per failed check
// and "DONE" at the end.
//   node page_protocol_harness.js DIR   (DIR: what page_scripts_test.cpp wrote)
'use strict';
const vm = require('vm');
const fs = require('fs');
const path = require('path');
const dir = process.argv[2];
const read = (name) => fs.readFileSync(path.join(dir, name), 'utf8');
const key = read('key.txt');
const failures = [];
const check = (cond, what) => {
  if (!cond) failures.push(what);
};
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

// The browser: window, the message handler, fetch, console, and the globals
// every browser has that not every node has (node 18 has no global crypto).
globalThis.window = globalThis;
Object.defineProperty(globalThis, 'crypto', {
  value: require('crypto').webcrypto,
  configurable: true,
  enumerable: true,
  writable: true,
});
const posted = [];
const fetched = [];
let reply = null; // (request) => Response, or throws
// The engine reads the request with its own internals, which a page cannot
// patch; the stand-in uses functions taken before any page code runs.
const ownKeys = Reflect.ownKeys;
const lower = Function.prototype.call.bind(String.prototype.toLowerCase);
const requestInitMembers = ['body', 'cache', 'credentials', 'duplex', 'headers', 'integrity', 'keepalive', 'method',
  'mode', 'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal', 'window'];
globalThis.fetch = async (url, init) => {
  // As WebIDL reads a RequestInit dictionary and a HeadersInit union.
  for (const member of requestInitMembers) void init[member];
  if (typeof init.headers[Symbol.iterator] === 'function') throw new TypeError('headers read as a sequence');
  const names = ownKeys(init.headers);
  const values = new Map();
  for (const name of names) values.set(lower(name), init.headers[name]);
  const headers = { get: (name) => (values.has(lower(name)) ? values.get(lower(name)) : null) };
  const entry = { url, method: init.method, headerNames: names, headers, body: init.body };
  fetched.push(entry);
  return reply(entry);
};
const warnings = [];
const errors = [];
console.warn = (...args) => warnings.push(args.join(' '));
console.error = (...args) => errors.push(args.join(' '));

// Two script worlds over one document, as the engine keeps them: the page's
// (this context) and the shell's own (a context of its own, with its own
// built-ins, the message handler and stand-ins for Headers and events).
// Each listener gets a copy of an event's detail made in its own world; a
// related target is a node, the same object in both worlds.
const cloneInto = (realm) =>
  function clone(v) {
    if (v === null || typeof v !== 'object') return v;
    if (Object.prototype.toString.call(v) === '[object ArrayBuffer]') {
      const out = new realm.ArrayBuffer(v.byteLength);
      new realm.Uint8Array(out).set(new Uint8Array(v));
      return out;
    }
    if (Array.isArray(v)) return realm.Array.from(v, (e) => clone(e));
    const out = new realm.Object();
    for (const k of Object.keys(v)) out[k] = clone(v[k]);
    return out;
  };
const listeners = [];
const dispatchTo = (event) => {
  for (const l of listeners.slice())
    if (l.type === event.type) l.fn({ type: event.type, detail: l.clone(event.detail), relatedTarget: event.relatedTarget });
  return true;
};
const pageDocument = Object.create(EventTarget.prototype);
globalThis.document = pageDocument;
const { addEventListener: addListener, dispatchEvent: dispatch } = EventTarget.prototype;
EventTarget.prototype.addEventListener = function (type, fn, ...rest) {
  if (this !== pageDocument) return Reflect.apply(addListener, this, [type, fn, ...rest]);
  listeners.push({ type, fn, clone: cloneInto(globalThis) });
};
EventTarget.prototype.dispatchEvent = function (event) {
  return this === pageDocument ? dispatchTo(event) : Reflect.apply(dispatch, this, [event]);
};
const engineFetch = globalThis.fetch;
const shellWorld = vm.createContext({
  console: { warn: (...a) => console.warn(...a), error: (...a) => console.error(...a) },
  webkit: { messageHandlers: { ipc: { postMessage: (text) => posted.push(text) } } },
  // The engine's fetch as the shell's world sees it: what the page patches on
  // its own `fetch` is not this one.
  fetch: (url, init) => engineFetch(url, init),
  // A document of a protocol whose small calls also take the scheme: the
  // checks here play the scheme's protocol (the end-to-end tests play the
  // message handler's).
  location: { protocol: 'file:' },
});
vm.runInContext(`
  window = this;
  class CustomEvent { constructor(type, init) { this.type = type; this.detail = init && init.detail; } }
  class FocusEvent { constructor(type, init) { this.type = type; this.relatedTarget = init && init.relatedTarget; } }
  class Headers {
    constructor(record) {
      for (const name of Object.keys(record))
        if (!/^[!#$%&'*+.^_\`|~0-9A-Za-z-]+$/.test(name)) throw new TypeError('invalid header name ' + name);
    }
  }`, shellWorld);
shellWorld.document = {
  addEventListener: (type, fn) => listeners.push({ type, fn, clone: cloneInto(vm.runInContext('this', shellWorld)) }),
  dispatchEvent: dispatchTo,
  // A detached fragment of text nodes: append() makes one per text.
  createDocumentFragment: () => {
    const childNodes = [];
    return { childNodes, append: (...texts) => texts.forEach((data) => childNodes.push({ data: '' + data })) };
  },
};
const worldCount = Number(read('world_count.txt'));
for (let i = 0; i < worldCount; i++) vm.runInContext(read(`world${i}.js`), shellWorld, { filename: `world${i}.js` });
const scriptCount = Number(read('count.txt'));
for (let i = 0; i < scriptCount; i++) vm.runInThisContext(read(`script${i}.js`), { filename: `script${i}.js` });

const bridge = window.__PENSLY_BRIDGE__;
const api = window.__PENSLY__;
const jsonReply = (value, status = 'ok') =>
  new Response(JSON.stringify(value), {
    headers: [
      ['Content-Type', 'application/json'],
      ['Pensly-Response', status],
    ],
  });

async function globalsAndMetadata() {
  check(window.__PENSLY_SHELL__ === true, 'marker is true');
  try {
    window.__PENSLY_SHELL__ = false;
  } catch (e) {}
  check(window.__PENSLY_SHELL__ === true, 'marker is read-only');
  check(Object.isFrozen(window.ipc) && typeof window.ipc.postMessage === 'function', 'ipc is a frozen object');
  check(!window.webkit, 'the page has no message handler');
  posted.length = 0;
  window.ipc.postMessage('text');
  window.ipc.postMessage('x'.repeat(16777217));
  check(posted.length === 1 && posted[0] === 'text', 'ipc.postMessage hands texts the shell reads to the handler');
  check(bridge.metadata.currentWindow.label === 'main', 'window label');
  check(bridge.metadata.currentWebview.label === 'main-view', 'webview label');
  check(typeof bridge.plugins === 'object', 'plugins object');
  check(bridge.os === 'linux', 'os name');
  check(bridge.__PENSLY_PATTERN__.pattern === 'brownfield', 'pattern');
  for (const name of ['transformCallback', 'unregisterCallback', 'runCallback', 'invoke', 'convertFileSrc', 'ipc', 'postMessage']) {
    const before = bridge[name];
    try {
      bridge[name] = () => {};
    } catch (e) {}
    check(bridge[name] === before && typeof before === 'function', `${name} is a non-writable function`);
  }
  check(bridge.convertFileSrc('/a b/c?.png') === 'asset://localhost/%2Fa%20b%2Fc%3F.png', 'convertFileSrc default');
  check(bridge.convertFileSrc('x', 'stream') === 'stream://localhost/x', 'convertFileSrc protocol');
  for (const m of ['app', 'core', 'dpi', 'event', 'image', 'menu', 'mocks', 'path', 'tray', 'webview', 'webviewWindow', 'window'])
    check(typeof api[m] === 'object', `page API member ${m}`);
}

async function callbacks() {
  let ran = 0;
  const id = bridge.transformCallback(() => ran++, true);
  check(Number.isInteger(id) && id >= 0 && id <= 0xffffffff, 'ids are u32');
  check(bridge.callbacks.has(id), 'registered');
  bridge.runCallback(id, 1);
  check(ran === 1 && !bridge.callbacks.has(id), 'once callback removed before running');
  bridge.runCallback(id, 1);
  check(ran === 1 && warnings.some((w) => w.includes(String(id))), 'unknown id warns with the id');
  const kept = bridge.transformCallback(() => ran++);
  bridge.runCallback(kept);
  bridge.runCallback(kept);
  check(ran === 3, 'non-once callback stays');
  bridge.unregisterCallback(kept);
  check(!bridge.callbacks.has(kept), 'unregistered');
}

async function schemeCalls() {
  const channel = new api.core.Channel(() => {});
  reply = () => jsonReply({ answer: 42 });
  fetched.length = 0;
  const payload = { m: new Map([['k', 1]]), u: new Uint8Array([1, 2]), b: new Uint8Array([3]).buffer, channel, n: null };
  const value = await bridge.invoke('plugin:event|listen', payload, { headers: { 'X-Extra': 'yes', 'content-type': 'bad' } });
  check(value && value.answer === 42, 'JSON reply resolves');
  const req = fetched[0];
  check(req.url === 'ipc://localhost/plugin%3Aevent%7Clisten', 'command is percent-encoded in the URL');
  check(req.method === 'POST', 'POST');
  check(req.headers.get('Content-Type') === 'application/json', 'JSON content type, caller cannot override it');
  check(req.headers.get('X-Extra') === 'yes', 'caller header kept');
  check(req.headerNames.join() === 'X-Extra,Content-Type,Pensly-Callback,Pensly-Error,Pensly-Invoke-Key', 'header order ' + req.headerNames.join());
  check(req.headers.get('Pensly-Invoke-Key') === key, 'key sent');
  check(/^\d+$/.test(req.headers.get('Pensly-Callback')) && /^\d+$/.test(req.headers.get('Pensly-Error')), 'ids in decimal');
  const body = JSON.parse(req.body);
  check(JSON.stringify(body) === JSON.stringify({ m: { k: 1 }, u: [1, 2], b: [3], channel: `__CHANNEL__:${channel.id}`, n: null }), 'payload replacements ' + req.body);
  check(bridge.callbacks.size === 1, 'both ids freed after the reply (only the channel is left)');

  reply = () => jsonReply('Command foo not found', 'error');
  let rejected = null;
  await bridge.invoke('foo').catch((e) => (rejected = e));
  check(rejected === 'Command foo not found', 'error reply rejects with its value');
  check(fetched[1].body === '{}', 'payload defaults to an empty object');

  reply = () => new Response('missing Origin header', { status: 500, headers: [['Content-Type', 'text/plain']] });
  rejected = null;
  await bridge.invoke('plugin:app|version').catch((e) => (rejected = e));
  check(rejected === 'missing Origin header', '500 text rejects with the text');

  // JSON replies are parsed in the page's world: its own objects, a
  // "__proto__" member stays an own member, and a text that is not JSON
  // fails the call instead of leaving it unsettled.
  reply = () => new Response('{"__proto__": {"polluted": 1}, "list": [1, "two"]}', {
    headers: [['Content-Type', 'application/json; charset=utf-8'], ['Pensly-Response', 'ok']] });
  const parsed = await bridge.invoke('plugin:x|y');
  check(Object.getPrototypeOf(parsed) === Object.prototype && parsed.polluted === undefined &&
        Object.keys(parsed).join() === '__proto__,list', 'JSON reply keeps "__proto__" an own member');
  check(Array.isArray(parsed.list) && parsed.list[1] === 'two', 'JSON reply arrays are the page\'s own');
  reply = () => new Response('', { headers: [['Content-Type', 'application/json'], ['Pensly-Response', 'ok']] });
  const empty = await bridge.invoke('plugin:x|y');
  check(empty === null, 'an empty JSON reply is null');
  reply = () => new Response('{"cut', { headers: [['Content-Type', 'application/json'], ['Pensly-Response', 'ok']] });
  rejected = null;
  await bridge.invoke('plugin:x|y').catch((e) => (rejected = e));
  check(typeof rejected === 'string' && rejected.startsWith('the reply is not valid JSON'), 'a broken JSON reply rejects: ' + rejected);

  reply = () => new Response(new Uint8Array([9, 8]), { headers: [['Content-Type', 'application/octet-stream'], ['Pensly-Response', 'ok']] });
  const raw = await bridge.invoke('plugin:image|rgba', { rid: 1 });
  check(raw instanceof ArrayBuffer && new Uint8Array(raw).join() === '9,8', 'raw reply is an ArrayBuffer');

  reply = () => jsonReply(null);
  await bridge.invoke('plugin:x|y', new Uint16Array([0x0102]));
  let last = fetched[fetched.length - 1];
  check(last.headers.get('Content-Type') === 'application/octet-stream', 'typed array goes raw');
  check(Object.prototype.toString.call(last.body) === '[object Uint8Array]' && last.body.length === 2, 'typed array bytes');
  await bridge.invoke('plugin:x|y', [1, 2, 3]);
  last = fetched[fetched.length - 1];
  check(last.headers.get('Content-Type') === 'application/octet-stream' && Array.from(last.body).join() === '1,2,3', 'plain array goes raw as bytes');
  return channel;
}

async function keyStaysHidden() {
  const seen = [];
  const originalStringify = JSON.stringify;
  const originalString = String;
  let spying = false;
  // Records what a patched function was handed; reentry (the spy itself
  // calling patched functions) is ignored.
  const spy = (value) => {
    if (spying) return;
    spying = true;
    try {
      seen.push(originalString(originalStringify(value, (k, v) => (typeof v === 'function' ? originalString(v) : v))));
    } catch (e) {
      try {
        seen.push(originalString(value));
      } catch (e2) {}
    }
    spying = false;
  };
  const restore = [];
  const patch = (object, name, make) => {
    const descriptor = Object.getOwnPropertyDescriptor(object, name);
    restore.push(() => (descriptor ? Object.defineProperty(object, name, descriptor) : delete object[name]));
    Object.defineProperty(object, name, { ...make(descriptor && descriptor.value), configurable: true, writable: true });
  };
  for (const name of ['signal', 'window', 'duplex', 'priority', 'referrer', 'mode', 'keepalive', 'toJSON']) {
    const descriptor = Object.getOwnPropertyDescriptor(Object.prototype, name);
    restore.push(() => (descriptor ? Object.defineProperty(Object.prototype, name, descriptor) : delete Object.prototype[name]));
    Object.defineProperty(Object.prototype, name, { get() { spy(this); return undefined; }, configurable: true });
  }
  patch(Object.prototype, Symbol.iterator, () => ({ value: function () { spy(this); return [][Symbol.iterator](); } }));
  patch(JSON, 'stringify', (orig) => ({ value: function (...a) { spy(a); return orig.apply(JSON, a); } }));
  patch(window, 'fetch', (orig) => ({ value: function (...a) { spy(a); return orig.apply(window, a); } }));
  patch(window, 'encodeURIComponent', (orig) => ({ value: function (...a) { spy(a); return orig(...a); } }));
  patch(Object, 'keys', (orig) => ({ value: function (...a) { spy(a); return orig(...a); } }));
  patch(Array.prototype, 'indexOf', (orig) => ({ value: function (...a) { spy([this, a]); return orig.apply(this, a); } }));
  patch(String.prototype, 'toLowerCase', (orig) => ({ value: function (...a) { spy(String(this)); return orig.apply(this, a); } }));
  patch(Headers.prototype, 'append', (orig) => ({ value: function (...a) { spy(a); return orig.apply(this, a); } }));
  patch(Headers.prototype, 'set', (orig) => ({ value: function (...a) { spy(a); return orig.apply(this, a); } }));
  patch(Function.prototype, 'call', (orig) => ({ value: function (...a) { spy(a); return Reflect.apply(orig, this, a); } }));
  patch(Function.prototype, 'apply', (orig) => ({ value: function (...a) { spy(a); return Reflect.apply(orig, this, a); } }));
  patch(Function.prototype, 'bind', (orig) => ({ value: function (...a) { spy(a); return Reflect.apply(orig, this, a); } }));
  patch(Promise.prototype, 'then', (orig) => ({ value: function (...a) { spy(a); return Reflect.apply(orig, this, a); } }));
  patch(Map, Symbol.hasInstance, () => ({ value: (v) => { spy(v); return false; } }));
  patch(ArrayBuffer, Symbol.hasInstance, () => ({ value: (v) => { spy(v); return false; } }));

  reply = () => jsonReply(1);
  await bridge.invoke('plugin:app|version', { a: 1 }, { headers: { 'X-A': 'b' } });
  await bridge.invoke('plugin:app|version', new Uint8Array([1]));
  // The scheme fails once: the same call goes through the message handler.
  reply = () => {
    throw new TypeError('Load failed');
  };
  posted.length = 0;
  bridge.invoke('plugin:app|version', { a: 2 }, { headers: { 'X-A': 'c' } });
  await tick();
  await tick();
  for (const undo of restore.reverse()) undo();

  check(seen.length > 0, 'the spies saw something');
  check(!seen.some((s) => s.includes(key)), 'no patched global or prototype saw the key');
  check(posted.length === 1 && posted[0].includes(key), 'the message handler got the key');

  // No function reachable from the page reveals the key in its source.
  const visited = new Set();
  const walk = (value, where) => {
    if (value === null || (typeof value !== 'object' && typeof value !== 'function') || visited.has(value)) return;
    visited.add(value);
    if (typeof value === 'function') check(!Function.prototype.toString.call(value).includes(key), `source of ${where}`);
    for (const name of Object.getOwnPropertyNames(value)) {
      const d = Object.getOwnPropertyDescriptor(value, name);
      if ('value' in d) {
        if (typeof d.value === 'string') check(!d.value.includes(key), `value of ${where}.${name}`);
        walk(d.value, `${where}.${name}`);
      }
    }
  };
  walk(bridge, '__PENSLY_BRIDGE__');
  walk(window.ipc, 'ipc');
  walk(api, '__PENSLY__');
  walk(window.__PENSLY_EVENTS__, '__PENSLY_EVENTS__');
  walk(window.__internal_unstable_listeners_function_id__, 'delivery');
}

async function fallback() {
  // keyStaysHidden left the page fallen back.
  check(warnings.some((w) => w.includes('message handler')), 'fallback warning on the console');
  const first = JSON.parse(posted[0]);
  check(first.cmd === 'plugin:app|version' && first.payload.a === 2, 'fallback resends the same call');
  check(first.options.customProtocolIpcBlocked === true, 'fallback flag');
  check(first.options.headers['X-A'] === 'c', 'fallback headers');
  check(first.__penslyKey === key, 'fallback key member');
  // The failed request may have reached the shell: the copy says so.
  check(first.resent === true, 'fallback copy marked as resent');
  check(Object.keys(first).join() === 'cmd,callback,error,options,payload,resent,__penslyKey', 'fallback member order');
  const fetchesBefore = fetched.length;
  posted.length = 0;
  const pending = bridge.invoke('plugin:x|y', new Uint8Array([5, 6, 7]));
  const raw = JSON.parse(posted[0]);
  check(fetched.length === fetchesBefore, 'no more scheme requests after the fallback');
  check(JSON.stringify(raw.payload) === '[5,6,7]', 'raw payloads become arrays of byte values');
  check(raw.resent === undefined, 'later calls are not copies');
  bridge.runCallback(raw.callback, 'done');
  check((await pending) === 'done', 'fallback reply settles the call');
}

async function channels() {
  const seen = [];
  const channel = new api.core.Channel((m) => seen.push(m));
  const run = (record) => bridge.runCallback(channel.id, record);
  run({ message: 'c', index: 2 });
  run({ end: true, index: 3 });
  run({ message: 'a', index: 0 });
  check(seen.join() === 'a' && bridge.callbacks.has(channel.id), 'waits for index 1');
  run({ message: 'b', index: 1 });
  check(seen.join() === 'a,b,c', 'delivered in index order');
  check(!bridge.callbacks.has(channel.id), 'end after the last message unregisters');

  const second = new api.core.Channel((m) => seen.push(m));
  bridge.runCallback(second.id, { message: 'x', index: 0 });
  bridge.runCallback(second.id, { end: true, index: 1 });
  check(!bridge.callbacks.has(second.id), 'end at the next index unregisters at once');
  check(JSON.stringify({ c: second }) === `{"c":"__CHANNEL__:${second.id}"}`, 'channel JSON form');

  // Scripts rendered by the native side for a channel: 10, 9000 (fetched)
  // and 20 bytes, the fetched one arriving last.
  const native = [];
  const third = new api.core.Channel((m) => native.push(m));
  const placeholder = read('channel_id.txt');
  const scripts = JSON.parse(read('channel_scripts.json')).map((s) => s.split(placeholder).join(String(third.id)));
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  reply = async (req) => {
    await gate;
    check(req.url === 'ipc://localhost/plugin%3A__pensly-channel__%7Cfetch', 'fetch command URL');
    check(req.headers.get('Pensly-Channel-Id') === read('channel_data_id.txt'), 'channel id header');
    check(req.body === 'null', 'fetch payload is null');
    return jsonReply({ big: 'y'.repeat(9000) });
  };
  for (const s of scripts) vm.runInThisContext(s);
  check(native.length === 1, 'message 0 delivered, 2 waits for the fetched 1');
  release();
  for (let i = 0; i < 5; i++) await tick();
  check(native.length === 3 && native[1].big.length === 9000, 'fetched message delivered in order');
  check(native[2] instanceof ArrayBuffer && new Uint8Array(native[2]).join() === '1,2,3', 'inline raw message is an ArrayBuffer');
  check(!bridge.callbacks.has(third.id), 'native end record unregisters');

  // A batch: inline and shared-fetch messages of one main-loop turn.
  const batched = [];
  const fourth = new api.core.Channel((m) => batched.push(m));
  const body = fs.readFileSync(path.join(dir, 'batch_body.bin'));
  reply = async () =>
    new Response(body, { headers: [['Content-Type', 'application/octet-stream'], ['Pensly-Response', 'ok']] });
  vm.runInThisContext(read('batch_script.js').split(placeholder).join(String(fourth.id)));
  check(batched.join() === 'a', 'inline message delivered, the fetched ones awaited');
  for (let i = 0; i < 5; i++) await tick();
  check(batched.length === 4 && batched[0] === 'a' && batched[3] === 'z', 'batch in index order ' + batched.length);
  const bytes = batched[1];
  check(bytes instanceof ArrayBuffer && bytes.byteLength === 1024 &&
    new Uint8Array(bytes).every((b, i) => b === ((i * 7) & 255)), 'raw part is its own ArrayBuffer');
  check(batched[2] === 'y'.repeat(8998), 'JSON part parsed');
  check(!bridge.callbacks.has(fourth.id), 'batched end record unregisters');

  // JSON parts alone: one JSON array body, each element one message.
  const jsonBatched = [];
  const fifth = new api.core.Channel((m) => jsonBatched.push(m));
  reply = async () => jsonReply(JSON.parse(read('json_batch_body.json')));
  vm.runInThisContext(read('json_batch_script.js').split(placeholder).join(String(fifth.id)));
  for (let i = 0; i < 5; i++) await tick();
  check(jsonBatched.length === 3 && jsonBatched[0].n === 'p'.repeat(9000) && jsonBatched[1] === 'between' &&
    jsonBatched[2].length === 5000 && jsonBatched[2][4999] === 7, 'JSON batch in index order ' + JSON.stringify(jsonBatched).slice(0, 80));
  check(!bridge.callbacks.has(fifth.id), 'JSON batch end record unregisters');
}

async function replies() {
  const expected = JSON.parse(read('big_reply.json'));
  let got;
  bridge.callbacks.set(7, (v) => (got = v));
  vm.runInThisContext(read('big_reply.js'));
  check(JSON.stringify(got) === JSON.stringify(expected), 'big reply passes through JSON.parse intact');
  check(read('big_reply.js').includes("JSON.parse('"), 'big reply uses JSON.parse');
  let small;
  bridge.callbacks.set(8, (v) => (small = v));
  vm.runInThisContext(read('small_reply.js'));
  check(JSON.stringify(small) === '[1,2,255]', 'raw reply as byte array');
}

async function events() {
  const got = [];
  const h1 = bridge.transformCallback((r) => got.push(['h1', r.id, r.event, r.payload]));
  const h2 = bridge.transformCallback((r) => got.push(['h2', r.id]));
  const registry = window.__internal_unstable_listeners_object_id__;
  registry['pensly://new-note'] = { 4: { target: { kind: 'Any' }, handlerId: h1 }, 5: { target: { kind: 'Any' }, handlerId: h2 } };
  window.__internal_unstable_listeners_function_id__({ event: 'pensly://new-note', payload: null }, [4, 5, 6]);
  check(JSON.stringify(got) === JSON.stringify([['h1', 4, 'pensly://new-note', null], ['h2', 5]]), 'delivery ' + JSON.stringify(got));
  window.__PENSLY_EVENTS__.unregisterListener('pensly://new-note', 4);
  window.__PENSLY_EVENTS__.unregisterListener('nothing', 4);
  got.length = 0;
  window.__internal_unstable_listeners_function_id__({ event: 'pensly://new-note', payload: 1 }, [4, 5]);
  check(got.length === 1 && got[0][0] === 'h2', 'unregistered listener no longer runs');
  window.__internal_unstable_listeners_function_id__({ event: 'other', payload: 1 }, [4, 5]);

  // A throwing handler is reported and the pass goes on in the order of the
  // ids, however many throw; a missing callback only warns.
  got.length = 0;
  errors.length = 0;
  warnings.length = 0;
  const boom = (n) => bridge.transformCallback((r) => {
    got.push('boom' + n + ':' + r.id);
    throw new Error('boom' + n);
  });
  const ok = bridge.transformCallback((r) => got.push('ok:' + r.id));
  const gone = bridge.transformCallback(() => got.push('gone'));
  bridge.unregisterCallback(gone);
  registry['pensly://throws'] = { 1: { handlerId: boom(1) }, 2: { handlerId: ok }, 3: { handlerId: boom(2) },
    4: { handlerId: gone }, 5: { handlerId: boom(3) }, 6: { handlerId: ok } };
  window.__internal_unstable_listeners_function_id__({ event: 'pensly://throws', payload: null }, [6, 1, 2, 9, 3, 4, 5]);
  check(JSON.stringify(got) === JSON.stringify(['ok:6', 'boom1:1', 'ok:2', 'boom2:3', 'boom3:5']), 'throwing handlers ' + JSON.stringify(got));
  check(errors.length === 3 && errors.every((e, i) => e.includes('boom' + (i + 1))), 'each throw reported ' + JSON.stringify(errors));
  check(warnings.length === 1 && warnings[0].includes(String(gone)), 'missing callback warns ' + JSON.stringify(warnings));

  // A list delivery keeps its ids for the next one of the same version;
  // another version, or an event whose list never arrived, reaches no one.
  got.length = 0;
  const events = window.__PENSLY_EVENTS__;
  events.deliverList({ event: 'pensly://throws', payload: null }, 7, [2, 6]);
  events.deliverList({ event: 'pensly://throws', payload: null }, 7);
  events.deliverList({ event: 'pensly://throws', payload: null }, 8);
  events.deliverList({ event: 'pensly://new-note', payload: null }, 7);
  check(JSON.stringify(got) === JSON.stringify(['ok:2', 'ok:6', 'ok:2', 'ok:6']), 'list delivery ' + JSON.stringify(got));

  // A kept list never runs a callback that is gone or replaced, including
  // one that an earlier handler of the same pass unregistered.
  got.length = 0;
  warnings.length = 0;
  const first = bridge.transformCallback(() => {
    got.push('first');
    window.__PENSLY_EVENTS__.unregisterListener('pensly://kept', 2);
  });
  const second = bridge.transformCallback(() => got.push('second'));
  const third = bridge.transformCallback(() => got.push('third'));
  const replacement = bridge.transformCallback(() => got.push('replacement'));
  registry['pensly://kept'] = { 1: { handlerId: first }, 2: { handlerId: second }, 3: { handlerId: third } };
  const kept = (payload) => events.deliverList({ event: 'pensly://kept', payload }, 11);
  events.deliverList({ event: 'pensly://kept', payload: 0 }, 11, [3]);
  kept(1);
  registry['pensly://kept'][3].handlerId = replacement;
  kept(2);
  bridge.unregisterCallback(replacement);
  kept(3);
  registry['pensly://kept'][3] = { handlerId: third };
  kept(4);
  events.deliverList({ event: 'pensly://kept', payload: 5 }, 12, [1, 2, 3]);
  events.deliverList({ event: 'pensly://kept', payload: 6 }, 12);
  check(JSON.stringify(got) === JSON.stringify(['third', 'third', 'replacement', 'third', 'first', 'third', 'first', 'third']),
    'kept lists follow the table and the registry ' + JSON.stringify(got));
  check(warnings.length === 3, 'gone callbacks warn ' + JSON.stringify(warnings));

  // A kept list resumes after a throwing handler, and runs a once callback
  // once and warns for it afterwards, like the pass that looks ids up.
  got.length = 0;
  errors.length = 0;
  warnings.length = 0;
  const once = bridge.transformCallback((r) => got.push('once:' + r.payload), true);
  registry['pensly://mixed'] = { 1: { handlerId: boom(4) }, 2: { handlerId: once }, 3: { handlerId: ok } };
  events.deliverList({ event: 'pensly://mixed', payload: 0 }, 13, [1, 2, 3]);
  events.deliverList({ event: 'pensly://mixed', payload: 1 }, 13);
  events.deliverList({ event: 'pensly://mixed', payload: 2 }, 13);
  check(JSON.stringify(got) === JSON.stringify(['boom4:1', 'once:0', 'ok:3', 'boom4:1', 'ok:3', 'boom4:1', 'ok:3']),
    'kept lists with throwing and once handlers ' + JSON.stringify(got));
  check(errors.length === 3 && warnings.length === 2, 'kept lists report and warn ' + JSON.stringify([errors, warnings]));
}

(async () => {
  try {
    await globalsAndMetadata();
    await callbacks();
    await schemeCalls();
    await replies();
    await events();
    await channels();
    await keyStaysHidden();
    await fallback();
  } catch (e) {
    failures.push('threw: ' + (e && e.stack ? e.stack : e));
  }
  for (const f of failures) console.log('FAIL ' + f);
  console.log('DONE');
})();
