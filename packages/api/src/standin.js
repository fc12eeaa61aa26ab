// The stand-in: a page API object made by the shell's own page API scripts
// (page-api.js) over a bridge that no shell answers. The mocks publish one
// as `globalThis.__PENSLY__`; outside the shell, classes and the functions
// that answer at once (getCurrentWindow, sep, the dpi classes, Channel) use
// a detached one, whose commands reject with PenslyError "unavailable".
// Only the modules that need it import this file, so a bundle that calls
// nothing else leaves it out.
import { buildPageApi } from './page-api.js';
import { PenslyError, adopt } from './runtime.js';

const global = globalThis;

// Ids of page callbacks need no strength in a stand-in; Node 18 has no
// global crypto.
const idSource =
  global.crypto && typeof global.crypto.getRandomValues === 'function'
    ? global.crypto
    : {
        getRandomValues(array) {
          for (let i = 0; i < array.length; i += 1) array[i] = Math.floor(Math.random() * 2 ** 32);
          return array;
        },
      };

const UNAVAILABLE =
  'Pensly page API is not available: this page is not running inside the Pensly desktop shell';

/**
 * A page API object over a bridge of its own: `scope` is its window (with the
 * page listener registry the shell fills), `bridge` its bridge object.
 */
export function standIn() {
  const bridge = {
    plugins: {},
    metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
    ipc(message) {
      queueMicrotask(() => bridge.runCallback(message.error, new PenslyError(UNAVAILABLE, 'unavailable', message.cmd)));
    },
  };
  const scope = { __PENSLY_BRIDGE__: bridge, Headers: global.Headers };
  buildPageApi(scope, idSource);
  return { api: scope.__PENSLY__, bridge, scope };
}

let detached = null;

function current() {
  const found = global.__PENSLY__;
  if (found && typeof found === 'object') return found;
  if (!detached) detached = standIn().api;
  return detached;
}

function member(area, name) {
  const value = current()[area];
  if (value === undefined || value === null || value[name] === undefined) {
    throw new PenslyError(
      `this version of the Pensly shell has no page API member "${area}.${name}"`,
      'unavailable',
      `${area}.${name}`,
    );
  }
  return value[name];
}

// A function of an area that answers at once (getCurrentWindow, sep).
export function syncMethod(area, name) {
  return {
    [name](...args) {
      const api = current();
      const fn = member(area, name);
      try {
        return adopt(fn.apply(api[area], args), api, `${area}.${name}`);
      } catch (e) {
        throw PenslyError.from(e, `${area}.${name}`);
      }
    },
  }[name];
}

// A class of an area: constructing, static members, `instanceof` and
// `extends` all reach the current page API object's class; instances and
// what static functions give back reject with PenslyError.
export function classOf(area, name) {
  const real = () => member(area, name);
  const shape = { [name]: function () {} }[name];
  const proxy = new Proxy(shape, {
    construct(_target, args, newTarget) {
      const cls = real();
      const made = Reflect.construct(cls, args, newTarget === proxy ? cls : newTarget);
      return adopt(made, current(), `${area}.${name}`);
    },
    get(_target, key) {
      const cls = real();
      const value = Reflect.get(cls, key);
      if (typeof value !== 'function' || key === 'prototype' || value.prototype) return value;
      const api = current();
      return (...args) => adoptResult(() => value.apply(cls, args), api, `${name}.${String(key)}`);
    },
    has(_target, key) {
      return key in real();
    },
    getPrototypeOf() {
      return Reflect.getPrototypeOf(real());
    },
  });
  return proxy;
}

function adoptResult(run, api, command) {
  let out;
  try {
    out = run();
  } catch (e) {
    throw PenslyError.from(e, command);
  }
  if (!out || typeof out.then !== 'function') return adopt(out, api, command);
  return Promise.resolve(out).then(
    (value) => adopt(value, api, command),
    (e) => {
      throw PenslyError.from(e, command);
    },
  );
}
