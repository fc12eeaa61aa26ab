// Part of the core bundle: the page side of the event bus. The shell keeps
// the subscriptions of this page in the registry below (one object per
// event name, one entry per listener id) and delivers an event by calling the
// delivery function with the record and the ids that should receive it.
{
  const bridge = window.__PENSLY_BRIDGE__;
  const REGISTRY = '__internal_unstable_listeners_object_id__';
  const registry = () => window[REGISTRY];
  const callbacks = bridge.callbacks;

  if (!window[REGISTRY]) window[REGISTRY] = {};

  // The id list last sent for each event name, under the shell's version of
  // it. A page loaded after the list was sent has none and none of its ids.
  // Each list also keeps what its ids resolved to (subscription, handler id,
  // callback), checked against the registry once per delivery and against
  // the callback table before every handler, which spares a registry and a
  // table lookup per listener inside the pass.
  const lists = new Map();

  function resolve(list, entry) {
    const { ids } = list;
    const subscriptions = new Array(ids.length);
    const handlerIds = new Array(ids.length);
    const resolved = new Array(ids.length);
    for (let i = 0; i < ids.length; i++) {
      const subscription = entry[ids[i]];
      if (!subscription) continue;
      subscriptions[i] = subscription;
      handlerIds[i] = subscription.handlerId;
      resolved[i] = callbacks.target(subscription.handlerId);
    }
    list.cache = { entry, version: callbacks.version, subscriptions, handlerIds, resolved };
    return list.cache;
  }

  // Whether the registry and the table still say what the cache says: no
  // entry gone, added under a kept id, replaced or given another handler.
  function current(cache, entry, ids) {
    if (cache === null || cache.entry !== entry || cache.version !== callbacks.version) return false;
    const { subscriptions, handlerIds } = cache;
    for (let i = 0; i < ids.length; i++) {
      const subscription = entry[ids[i]];
      if (subscription !== subscriptions[i]) return false;
      if (subscription !== undefined && subscription.handlerId !== handlerIds[i]) return false;
    }
    return true;
  }

  // One pass over the ids in order, from `from`, looking each one up. A
  // handler that throws is reported and the pass resumes after it, so it
  // cannot keep the others from their event; the guard is set up once per
  // resume, not per handler.
  function pass(record, ids, from) {
    const table = registry();
    const entry = table && table[record.event];
    if (!entry) return;
    const count = ids.length;
    let i = from;
    while (i < count) {
      try {
        for (; i < count; i++) {
          const id = ids[i];
          const subscription = entry[id];
          if (!subscription) continue;
          record.id = id;
          bridge.runCallback(subscription.handlerId, record);
        }
      } catch (e) {
        console.error(e);
        i++;
      }
    }
  }

  // The same pass over a current cache. A handler may change the table (an
  // unlisten, a once callback): from then on the pass looks ids up again.
  function passKept(record, ids, cache) {
    const { version, subscriptions, handlerIds, resolved } = cache;
    const count = ids.length;
    let i = 0;
    while (i < count) {
      try {
        for (; i < count; i++) {
          if (callbacks.version !== version) return pass(record, ids, i);
          const callback = resolved[i];
          if (callback !== undefined) {
            record.id = ids[i];
            callback(record);
          } else if (subscriptions[i] !== undefined) {
            record.id = ids[i];
            bridge.runCallback(handlerIds[i], record);
          }
        }
      } catch (e) {
        console.error(e);
        i++;
      }
    }
  }

  function deliver(record, ids) {
    pass(record, ids, 0);
  }

  Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
    value: deliver,
    enumerable: false,
    writable: false,
    configurable: false,
  });

  Object.defineProperty(window, '__PENSLY_EVENTS__', {
    value: Object.freeze({
      deliverList(record, version, ids) {
        let list;
        if (ids) {
          list = { version, ids, cache: null };
          lists.set(record.event, list);
        } else {
          list = lists.get(record.event);
          if (!list || list.version !== version) return;
        }
        const table = registry();
        const entry = table && table[record.event];
        if (!entry) return;
        const cache = current(list.cache, entry, list.ids) ? list.cache : resolve(list, entry);
        passKept(record, list.ids, cache);
      },
      unregisterListener(event, eventId) {
        const table = registry();
        const entry = table && table[event];
        if (!entry) return;
        const subscription = entry[eventId];
        if (subscription) bridge.unregisterCallback(subscription.handlerId);
      },
    }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
}
