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
  // callback) while the registry entry and the callback table stay as they
  // were, which spares a table lookup per listener and delivery.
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
      resolved[i] = callbacks.get(subscription.handlerId);
    }
    list.cache = { entry, version: callbacks.version, subscriptions, handlerIds, resolved };
    return list.cache;
  }

  function pass(record, ids, cache) {
    const table = registry();
    const entry = table && table[record.event];
    if (!entry) return;
    const count = ids.length;
    let i = 0;
    // One pass over the ids in order. A handler that throws is reported
    // and the pass resumes after it, so it cannot keep the others from
    // their event; the guard is set up once per resume, not per handler.
    while (i < count) {
      try {
        for (; i < count; i++) {
          const id = ids[i];
          const subscription = entry[id];
          if (!subscription) continue;
          record.id = id;
          const handlerId = subscription.handlerId;
          // A handler may change the table or the registry: the kept
          // callback counts only while both are as they were.
          const callback =
            cache !== null &&
            cache.version === callbacks.version &&
            cache.subscriptions[i] === subscription &&
            cache.handlerIds[i] === handlerId
              ? cache.resolved[i]
              : callbacks.get(handlerId);
          if (callback) callback(record);
          else bridge.runCallback(handlerId, record);
        }
      } catch (e) {
        console.error(e);
        i++;
      }
    }
  }

  function deliver(record, ids) {
    pass(record, ids, null);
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
        let cache = list.cache;
        if (cache === null || cache.entry !== entry || cache.version !== callbacks.version) cache = resolve(list, entry);
        pass(record, list.ids, cache);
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
