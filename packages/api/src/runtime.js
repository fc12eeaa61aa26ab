// How every module of this package reaches the page API object.
//
// Each export looks the object up when it is called, never when it is
// imported: inside the shell that is `window.__PENSLY__`; while a test has
// installed mocks outside the shell it is a stand-in published under the same
// name; otherwise it is a detached stand-in whose every command rejects with
// PenslyUnavailableError. Both stand-ins run the shell's own page API scripts
// (bundled into page-api.js), so a page behaves the same in all three places
// apart from who answers its commands.
import { buildPageApi } from './page-api.js';

const global = globalThis;

export const UNAVAILABLE_MESSAGE =
  'Pensly page API is not available: this page is not running inside the Pensly desktop shell';

export class PenslyUnavailableError extends Error {
  constructor() {
    super(UNAVAILABLE_MESSAGE);
    this.name = 'PenslyUnavailableError';
  }
}

// Ids of page callbacks need no strength in a stand-in; Node 18 has no
// global crypto.
const idSource = global.crypto && typeof global.crypto.getRandomValues === 'function'
  ? global.crypto
  : {
      getRandomValues(array) {
        for (let i = 0; i < array.length; i += 1) array[i] = Math.floor(Math.random() * 2 ** 32);
        return array;
      },
    };

// A page API object over a bridge that no shell answers: commands reject
// with PenslyUnavailableError unless a mock handler answers them first.
function standIn() {
  const bridge = {
    plugins: {},
    metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
    ipc(message) {
      queueMicrotask(() => bridge.runCallback(message.error, new PenslyUnavailableError()));
    },
  };
  const scope = { __PENSLY_BRIDGE__: bridge, Headers: global.Headers };
  buildPageApi(scope, idSource);
  return { api: scope.__PENSLY__, bridge };
}

let detached = null;
let mocked = null;

function published() {
  const found = global.__PENSLY__;
  return found && typeof found === 'object' ? found : null;
}

// The shell's (or another host's) page API object, not one of ours.
function hostApi() {
  const found = published();
  return found && !(mocked && found === mocked.api) ? found : null;
}

export function pageApi() {
  const found = published();
  if (found) return found;
  if (!detached) detached = standIn();
  return detached.api;
}

/** True inside the Pensly shell, and while mocks are installed by this package. */
export function isPensly() {
  if (global.__PENSLY_SHELL__ === true) return true;
  return mocked !== null && published() === mocked.api;
}

function member(area) {
  const value = pageApi()[area];
  if (value === undefined || value === null) {
    throw new TypeError(`this version of the Pensly shell has no page API member "${area}"`);
  }
  return value;
}

// A function of an area: called on whatever page API object is current.
export function method(area, name) {
  return {
    [name](...args) {
      return member(area)[name](...args);
    },
  }[name];
}

// A class of an area: constructing, static members, `instanceof` and
// `extends` all reach the current page API object's class.
export function classOf(area, name) {
  const real = () => member(area)[name];
  const shape = { [name]: function () {} }[name];
  const proxy = new Proxy(shape, {
    construct(_target, args, newTarget) {
      const cls = real();
      return Reflect.construct(cls, args, newTarget === proxy ? cls : newTarget);
    },
    get(_target, key) {
      return Reflect.get(real(), key);
    },
    has(_target, key) {
      return key in real();
    },
  });
  return proxy;
}

// A constant object of an area (event names, directory numbers).
export function constant(area, name) {
  const real = () => member(area)[name];
  return new Proxy(
    {},
    {
      get: (_target, key) => Reflect.get(real(), key),
      has: (_target, key) => key in real(),
      ownKeys: () => Reflect.ownKeys(real()),
      getOwnPropertyDescriptor(_target, key) {
        const found = Reflect.getOwnPropertyDescriptor(real(), key);
        return found && { ...found, configurable: true };
      },
      set: () => false,
      defineProperty: () => false,
      deleteProperty: () => false,
    },
  );
}

// ---- mocks ------------------------------------------------------------------
// Inside the shell these are the shell's own; outside it they install a
// stand-in page API object as `globalThis.__PENSLY__` and mock that, so code
// that reads the global directly sees the same mocks.

function mockTarget() {
  const host = hostApi();
  if (host) return host;
  if (!mocked) mocked = standIn();
  if (!published()) global.__PENSLY__ = mocked.api;
  return mocked.api;
}

export function mockIPC(handler) {
  mockTarget().mocks.mockIPC(handler);
}

export function mockWindows(current, ...others) {
  mockTarget().mocks.mockWindows(current, ...others);
}

export function clearMocks() {
  const host = hostApi();
  if (host) {
    host.mocks.clearMocks();
    return;
  }
  if (!mocked) return;
  mocked.api.mocks.clearMocks();
  if (published() === mocked.api) delete global.__PENSLY__;
  mocked = null;
}

/**
 * Answers a page callback the way the shell does: hand it the `handler` id a
 * mock received with "plugin:event|listen" and an event record to deliver an
 * event, or a channel's id and {index, message} to deliver a channel message.
 */
export function runCallback(id, data) {
  const bridge = hostApi() ? global.__PENSLY_BRIDGE__ : (mocked || detached || (detached = standIn())).bridge;
  bridge.runCallback(id, data);
}
