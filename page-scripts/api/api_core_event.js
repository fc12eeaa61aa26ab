// The page API's event member: subscribe to, unsubscribe from and publish
// events of the shell's event bus.
(function () {
  const api = window.__PENSLY__;
  if (!api) return;
  const { invoke, transformCallback } = api.core;

  // A text target means any window or webview of that label.
  function addressOf(target) {
    if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
    if (target && typeof target === 'object') return target;
    return { kind: 'Any' };
  }

  async function unsubscribe(event, eventId) {
    window.__PENSLY_EVENTS__.unregisterListener(event, eventId);
    return invoke('plugin:event|unlisten', { event, eventId });
  }

  async function listen(event, handler, options) {
    const target = addressOf(options && options.target);
    const eventId = await invoke('plugin:event|listen', {
      event,
      target,
      handler: transformCallback(handler),
    });
    return () => unsubscribe(event, eventId);
  }

  async function once(event, handler, options) {
    return listen(
      event,
      (record) => {
        unsubscribe(event, record.id);
        handler(record);
      },
      options,
    );
  }

  async function emit(event, payload) {
    await invoke('plugin:event|emit', { event, payload });
  }

  async function emitTo(target, event, payload) {
    await invoke('plugin:event|emit_to', { target: addressOf(target), event, payload });
  }

  const EventName = Object.freeze({
    WINDOW_RESIZED: 'shell://resize',
    WINDOW_MOVED: 'shell://move',
    WINDOW_CLOSE_REQUESTED: 'shell://close-requested',
    WINDOW_DESTROYED: 'shell://destroyed',
    WINDOW_FOCUS: 'shell://focus',
    WINDOW_BLUR: 'shell://blur',
    WINDOW_SCALE_FACTOR_CHANGED: 'shell://scale-change',
    WINDOW_THEME_CHANGED: 'shell://theme-changed',
    WINDOW_CREATED: 'shell://window-created',
    WEBVIEW_CREATED: 'shell://webview-created',
    DRAG_ENTER: 'shell://drag-enter',
    DRAG_OVER: 'shell://drag-over',
    DRAG_DROP: 'shell://drag-drop',
    DRAG_LEAVE: 'shell://drag-leave',
    NEW_NOTE: 'pensly://new-note',
  });

  Object.assign(api.event, { listen, once, emit, emitTo, unsubscribe, EventName });
})();
