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
  const lists = new Map();

  function deliver(record, ids) {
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
          const callback = callbacks.get(subscription.handlerId);
          if (callback) callback(record);
          else bridge.runCallback(subscription.handlerId, record);
        }
      } catch (e) {
        console.error(e);
        i++;
      }
    }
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
        if (ids) {
          lists.set(record.event, { version, ids });
        } else {
          const list = lists.get(record.event);
          if (!list || list.version !== version) return;
          ids = list.ids;
        }
        deliver(record, ids);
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
