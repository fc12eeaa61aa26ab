// How every module of this package reaches the page API object, kept small:
// nothing here carries the stand-in (standin.js), so a bundle that only calls
// functions returning promises stays a few hundred bytes.
//
// Each export looks the object up when it is called, never when it is
// imported: inside the shell that is `window.__PENSLY__`; while a test has
// installed mocks (@pensly/api/mocks) it is the mocked stand-in published
// under the same name. Outside both, a function that returns a promise
// rejects with a PenslyError of code "unavailable"; classes and functions
// that answer at once use a detached stand-in (see standin.js).

const global = globalThis;

// Marks a page API object made by this package's mocks (shared by every copy
// of the package in one page).
export const MOCKED = Symbol.for('@pensly/api mocked');

const UNAVAILABLE =
  'Pensly page API is not available: this page is not running inside the Pensly desktop shell';

// The shell's error texts, by what a caller would do about them.
const KINDS = [
  ['not-allowed', /not allowed/i],
  ['invalid-args', /^invalid args |^invalid |^missing field |^unknown variant |^The resource id .* is invalid/],
  ['not-found', /not found|^unknown path$/],
];

export class PenslyError extends Error {
  constructor(message, code, command, options) {
    super(message, options);
    this.name = 'PenslyError';
    this.code = code;
    this.command = command;
  }

  /**
   * The PenslyError for anything a call rejected with: the shell's text, an
   * Error, or a PenslyError (returned as it is).
   */
  static from(reason, command = '') {
    if (reason instanceof PenslyError) return reason;
    if (reason && reason.name === 'AbortError') {
      return new PenslyError(String(reason.message || 'aborted'), 'aborted', command, { cause: reason });
    }
    const message = typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : String(reason);
    const kind = KINDS.find(([, pattern]) => pattern.test(message));
    const denied = /^Command (\S+) not allowed/.exec(message);
    return new PenslyError(
      message,
      kind ? kind[0] : 'failed',
      denied ? denied[1] : command,
      typeof reason === 'string' ? undefined : { cause: reason },
    );
  }
}

function published() {
  const found = global.__PENSLY__;
  return found && typeof found === 'object' ? found : null;
}

/** True inside the Pensly shell, and while this package's mocks are installed. */
export function isPensly() {
  if (global.__PENSLY_SHELL__ === true) return true;
  const found = published();
  return found !== null && found[MOCKED] === true;
}

/** Whether the running shell's page API has `name` in `area` (for example supports('updater', 'check')). */
export function supports(area, name) {
  const found = published();
  const member = found && found[area];
  if (member === undefined || member === null) return false;
  return name === undefined || member[name] !== undefined;
}

function unavailable(command) {
  return new PenslyError(UNAVAILABLE, 'unavailable', command);
}

function missing(area, name) {
  return new PenslyError(
    `this version of the Pensly shell has no page API member "${area}.${name}"`,
    'unavailable',
    `${area}.${name}`,
  );
}

// Objects the page API hands back whose methods should reject (or throw)
// with PenslyError too: instances of the page API's classes, and the
// unsubscribe functions of listeners.
const classesOf = new WeakMap();
function apiClasses(api) {
  let found = classesOf.get(api);
  if (!found) {
    found = new Set();
    for (const area of Object.values(api)) {
      if (!area || typeof area !== 'object') continue;
      for (const value of Object.values(area)) {
        if (typeof value === 'function' && value.prototype) found.add(value.prototype);
      }
    }
    classesOf.set(api, found);
  }
  return found;
}

const adopted = new WeakSet();

function fromApi(value, api) {
  const prototypes = apiClasses(api);
  for (let p = Object.getPrototypeOf(value); p && p !== Object.prototype; p = Object.getPrototypeOf(p)) {
    if (prototypes.has(p)) return true;
  }
  return false;
}

export function adopt(value, api, command) {
  if (Array.isArray(value)) {
    for (const item of value) adopt(item, api, command);
    return value;
  }
  if (typeof value === 'function' && !value.prototype) return guarded(value, command);
  if (!value || typeof value !== 'object' || adopted.has(value) || !fromApi(value, api)) return value;
  adopted.add(value);
  const className = value.constructor && value.constructor.name;
  for (let p = Object.getPrototypeOf(value); p && p !== Object.prototype; p = Object.getPrototypeOf(p)) {
    for (const key of Object.getOwnPropertyNames(p)) {
      if (key === 'constructor' || Object.prototype.hasOwnProperty.call(value, key)) continue;
      const descriptor = Object.getOwnPropertyDescriptor(p, key);
      if (typeof descriptor.value !== 'function') continue;
      const original = descriptor.value;
      const name = `${className}.${key}`;
      const wrapped = {
        [key](...args) {
          return settle(() => original.apply(this, withSignal(key, args)), api, name, signalOf(key, args));
        },
      }[key];
      Object.defineProperty(value, key, { value: wrapped, writable: true, configurable: true, enumerable: false });
    }
  }
  return value;
}

function guarded(fn, command) {
  return (...args) => {
    const api = published();
    return settle(() => fn(...args), api, command);
  };
}

// Calls `run` and hands back its result with errors as PenslyError, a
// promise's rejection included; an AbortSignal ends the wait early and
// undoes what the call made once it is done.
export function settle(run, api, command, signal) {
  if (signal && signal.aborted) return Promise.reject(PenslyError.from(abortReason(signal), command));
  let out;
  try {
    out = run();
  } catch (e) {
    throw PenslyError.from(e, command);
  }
  if (!out || typeof out.then !== 'function') return api ? adopt(out, api, command) : out;
  const result = Promise.resolve(out).then(
    (value) => (api ? adopt(value, api, command) : value),
    (e) => {
      throw PenslyError.from(e, command);
    },
  );
  return signal ? abortable(result, signal, command) : result;
}

function abortReason(signal) {
  if (signal.reason instanceof Error) return signal.reason;
  const error = new Error(signal.reason === undefined ? 'aborted' : String(signal.reason));
  error.name = 'AbortError';
  return error;
}

// Subscriptions end when the signal aborts, also when that happens before
// the shell has answered; an update found after an abort is released.
function abortable(result, signal, command) {
  return new Promise((resolve, reject) => {
    let done = false;
    const onAbort = () => {
      if (done) return;
      done = true;
      reject(PenslyError.from(abortReason(signal), command));
    };
    signal.addEventListener('abort', onAbort, { once: true });
    result.then(
      (value) => {
        if (typeof value === 'function') {
          if (signal.aborted) value();
          else signal.addEventListener('abort', () => value(), { once: true });
        } else if (done && value && typeof value.close === 'function') {
          value.close().catch(() => {});
        }
        if (done) return;
        done = true;
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (e) => {
        if (done) return;
        done = true;
        signal.removeEventListener('abort', onAbort);
        reject(e);
      },
    );
  });
}

// Which argument of a call may carry {signal}: listen/once(name, handler,
// options), check(options), download*(onEvent, options).
const OPTIONS_AT = { listen: 2, once: 2, check: 0, download: 1, downloadAndInstall: 1 };

function signalOf(name, args) {
  const at = OPTIONS_AT[name];
  const options = at === undefined ? undefined : args[at];
  return options && typeof options === 'object' ? options.signal : undefined;
}

// The shell is not told about the signal; a download's events stop reaching
// the handler once it aborts.
function withSignal(name, args) {
  const signal = signalOf(name, args);
  if (!signal) return args;
  const at = OPTIONS_AT[name];
  const copy = args.slice();
  const { signal: _unused, ...rest } = copy[at];
  copy[at] = rest;
  if (at === 1 && typeof copy[0] === 'function') {
    const onEvent = copy[0];
    copy[0] = (event) => {
      if (!signal.aborted) onEvent(event);
    };
  }
  return copy;
}

// A function of an area that returns a promise: outside the shell and mocks
// it rejects, and so does a member an older shell does not have.
export function method(area, name) {
  return {
    [name](...args) {
      const api = published();
      const command = area === 'core' && name === 'invoke' ? String(args[0]) : `${area}.${name}`;
      if (!api) return Promise.reject(unavailable(command));
      const target = api[area];
      if (!target || typeof target[name] !== 'function') return Promise.reject(missing(area, name));
      return settle(() => target[name](...withSignal(name, args)), api, command, signalOf(name, args));
    },
  }[name];
}
