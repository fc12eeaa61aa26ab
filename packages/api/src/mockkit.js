// The mock kit: answers the page API's commands the way the shell does, for
// unit tests outside the shell (Node, a plain browser) and inside it.
//
// Outside the shell it publishes a stand-in page API object (the shell's own
// page API scripts) as `globalThis.__PENSLY__`, so code that reads the global
// sees the same mocks. Commands go to the handlers the test gave, by command
// name; the event, window, webview, menu and resources commands have
// handlers of the kit that keep an event bus, windows and menu items as the
// shell does, and a test's own handler for one of them wins.
import { MOCKED, PenslyError } from './runtime.js';
import { standIn } from './standin.js';

const global = globalThis;
const REGISTRY = '__internal_unstable_listeners_object_id__';
const DELIVER = '__internal_unstable_listeners_function_id__';

let state = null;

function fresh() {
  return {
    handlers: new Map(),
    fallback: null,
    // The shell's side of the event bus: subscription id -> {event, target}.
    subscriptions: new Map(),
    // Inside the shell the page's registry also holds the shell's own
    // subscriptions: ours take ids far from its counter and are removed again.
    nextListenerId: 0,
    added: [],
    windows: null,
    // Menu items with an action: id -> {channel, sent}.
    items: new Map(),
    nextRid: 1,
    nextItem: 0,
  };
}

// Where the kit works: the shell's page API object when there is one,
// otherwise a stand-in of ours published as the page's.
function target() {
  if (state && state.target) return state.target;
  const host = global.__PENSLY__;
  let found;
  if (host && typeof host === 'object' && host[MOCKED] !== true) {
    found = { api: host, scope: global, bridge: global.__PENSLY_BRIDGE__, host: true };
  } else {
    found = standIn();
    Object.defineProperty(found.api, MOCKED, { value: true });
    global.__PENSLY__ = found.api;
  }
  if (!state) state = fresh();
  state.target = found;
  if (found.host) state.nextListenerId = 2 ** 31;
  found.api.mocks.mockIPC(dispatch);
  return found;
}

function kit() {
  target();
  return state;
}

function dispatch(cmd, args, options) {
  const own = state.handlers.get(cmd);
  if (own) return own(args, options);
  const builtIn = BUILT_IN[cmd] || (cmd.startsWith('plugin:menu|') ? menuCommand : undefined);
  if (builtIn) return builtIn(args || {}, cmd);
  if (state.fallback) return state.fallback(cmd, args, options);
  throw new PenslyError(`Command ${cmd} not found: no mock handles it`, 'not-found', cmd);
}

// ---- event bus ----------------------------------------------------------------

// Which subscriptions an event aimed at `aimed` reaches (the shell's filter).
const LABELLED = {
  AnyLabel: ['AnyLabel', 'Window', 'Webview', 'WebviewWindow'],
  Window: ['AnyLabel', 'Window'],
  Webview: ['AnyLabel', 'Webview'],
  WebviewWindow: ['AnyLabel', 'WebviewWindow'],
};

function reaches(aimed, subscribed) {
  if (subscribed.kind === 'Any' || aimed.kind === 'Any') return true;
  if (aimed.kind === 'App') return subscribed.kind === 'App';
  const kinds = LABELLED[aimed.kind];
  return Boolean(kinds && kinds.includes(subscribed.kind) && subscribed.label === aimed.label);
}

function addressOf(to) {
  if (typeof to === 'string') return { kind: 'AnyLabel', label: to };
  return to && typeof to === 'object' ? to : { kind: 'Any' };
}

function deliver(event, payload, aimed) {
  const { scope } = target();
  const ids = [];
  for (const [id, subscription] of state.subscriptions) {
    if (subscription.event === event && reaches(aimed, subscription.target)) ids.push(id);
  }
  const record = { event, payload: payload === undefined ? null : payload };
  if (ids.length) scope[DELIVER](record, ids);
}

const BUILT_IN = {
  'plugin:event|listen'({ event, target: to, handler }) {
    const { scope } = target();
    const id = state.nextListenerId++;
    const registry = scope[REGISTRY] || (scope[REGISTRY] = {});
    const entry = registry[event] || (registry[event] = {});
    Object.defineProperty(entry, id, {
      value: { target: to, handlerId: handler },
      configurable: true,
      enumerable: true,
      writable: true,
    });
    state.subscriptions.set(id, { event, target: addressOf(to) });
    state.added.push([entry, id]);
    return id;
  },
  'plugin:event|unlisten'({ eventId }) {
    state.subscriptions.delete(eventId);
    return null;
  },
  'plugin:event|emit'({ event, payload }) {
    deliver(event, payload, { kind: 'Any' });
    return null;
  },
  'plugin:event|emit_to'({ target: to, event, payload }) {
    deliver(event, payload, addressOf(to));
    return null;
  },
  'plugin:window|get_all_windows'() {
    return labels();
  },
  'plugin:webview|get_all_webviews'() {
    return labels().map((label) => ({ label, windowLabel: label }));
  },
  'plugin:resources|close'() {
    return null;
  },
};

function labels() {
  if (state.windows) return state.windows.slice();
  const { bridge } = target();
  return [bridge.metadata.currentWindow.label];
}

// ---- menus ----------------------------------------------------------------------

function channelId(handler) {
  if (handler && typeof handler === 'object' && typeof handler.id === 'number') return handler.id;
  const found = /^__CHANNEL__:(\d+)$/.exec(String(handler));
  return found ? Number(found[1]) : null;
}

// Remembers the action of every item described in `options`, as the shell
// does when it makes the items; returns the id of the described item.
function recordItem(options, handler) {
  const id = options && typeof options.id === 'string' ? options.id : `item-${state.nextItem++}`;
  const channel = channelId(handler);
  if (channel !== null) state.items.set(id, { channel, sent: 0 });
  for (const item of (options && options.items) || []) {
    if (item && !Array.isArray(item) && typeof item === 'object') recordItem(item, item.handler);
  }
  return id;
}

function menuCommand(args, cmd) {
  if (cmd === 'plugin:menu|new') return [state.nextRid++, recordItem(args.options, args.handler)];
  const items = args.items;
  for (const item of Array.isArray(items) ? items : items ? [items] : []) {
    if (item && !Array.isArray(item) && typeof item === 'object') recordItem(item, item.handler);
  }
  return null;
}

// ---- what tests call ------------------------------------------------------------

/**
 * Answers commands by name: `handlers['plugin:app|version'] = () => '1.2.0'`.
 * A handler's value (or promise) resolves the call, a throw rejects it; a
 * handler given again replaces the earlier one. Without handlers it just
 * installs the kit, whose own handlers answer events, windows and menus.
 */
export function mockCommands(handlers = {}) {
  const s = kit();
  for (const [cmd, handler] of Object.entries(handlers)) {
    if (handler === undefined) s.handlers.delete(cmd);
    else if (typeof handler !== 'function') throw new TypeError(`the mock of ${cmd} is not a function`);
    else s.handlers.set(cmd, handler);
  }
}

/** One handler for every command no other handler answers. */
export function mockIPC(handler) {
  if (typeof handler !== 'function') throw new TypeError('mockIPC needs a function');
  kit().fallback = handler;
}

/** The page lives in the window `current`; `others` are the other windows. */
export function mockWindows(current, ...others) {
  const s = kit();
  s.target.api.mocks.mockWindows(current, ...others);
  s.windows = [current, ...others];
}

/** The shell publishing an event to everyone (a `target` narrows it as emitTo does). */
export function emit(event, payload, to) {
  kit();
  deliver(event, payload, addressOf(to));
}

/** How many subscriptions the page holds, for one event name or all. */
export function listeners(event) {
  const s = kit();
  let count = 0;
  for (const subscription of s.subscriptions.values()) if (event === undefined || subscription.event === event) count++;
  return count;
}

/**
 * The user choosing a menu item: a page-made item's action runs with its id;
 * "new-note" is the shell's File > New Note, which publishes
 * "pensly://new-note".
 */
export function chooseMenuItem(id) {
  const s = kit();
  const item = s.items.get(id);
  if (item) {
    s.target.bridge.runCallback(item.channel, { index: item.sent++, message: id });
    return;
  }
  if (id === 'new-note') {
    deliver('pensly://new-note', null, { kind: 'Any' });
    return;
  }
  throw new Error(`no menu item "${id}" with an action was made`);
}

/**
 * Answers a page callback as the shell does: a channel's id and
 * {index, message} deliver a channel message.
 */
export function runCallback(id, data) {
  kit().target.bridge.runCallback(id, data);
}

/** Undoes every mock: handlers, windows, the event bus and menu items. */
export function clearMocks() {
  if (!state) return;
  const s = state;
  const { target: found } = s;
  state = null;
  if (!found) return;
  found.api.mocks.clearMocks();
  if (found.host) {
    for (const [entry, id] of s.added) {
      if (entry[id]) found.bridge.unregisterCallback(entry[id].handlerId);
      delete entry[id];
    }
  } else if (global.__PENSLY__ === found.api) {
    delete global.__PENSLY__;
  }
}
