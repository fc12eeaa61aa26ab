// The app, dpi, window, webview and webviewWindow members of the page API:
// application facts, the windows and webviews of the shell, and their
// events. Window and webview objects always name their own label in calls
// and subscribe with their own kind of target.
(function () {
  'use strict';
  const api = window.__PENSLY__;
  const bridge = window.__PENSLY_BRIDGE__;
  if (!api || !bridge) return;

  function invoke(cmd, args) {
    return api.core.invoke(cmd, args);
  }

  const EVENTS = Object.freeze({
    resize: 'shell://resize',
    move: 'shell://move',
    closeRequested: 'shell://close-requested',
    destroyed: 'shell://destroyed',
    focus: 'shell://focus',
    blur: 'shell://blur',
    scaleChange: 'shell://scale-change',
    themeChanged: 'shell://theme-changed',
    dragEnter: 'shell://drag-enter',
    dragOver: 'shell://drag-over',
    dragDrop: 'shell://drag-drop',
    dragLeave: 'shell://drag-leave',
  });

  // ---- dpi: sizes and positions in logical points or physical pixels ----

  // A size and a position differ only in the names of their two numbers;
  // each has a logical and a physical form that convert into each other.
  function measures(first, second, sizeOrPosition) {
    const fill = (self, a, b) => {
      if (a !== null && typeof a === 'object') ({ [first]: a, [second]: b } = a);
      self[first] = a;
      self[second] = b;
    };
    class Logical {
      constructor(a, b) {
        fill(this, a, b);
      }
      get type() {
        return 'Logical';
      }
      toLogical() {
        return new Logical(this[first], this[second]);
      }
      toPhysical(scaleFactor) {
        return new Physical(this[first] * scaleFactor, this[second] * scaleFactor);
      }
    }
    class Physical {
      constructor(a, b) {
        fill(this, a, b);
      }
      get type() {
        return 'Physical';
      }
      toLogical(scaleFactor) {
        return new Logical(this[first] / scaleFactor, this[second] / scaleFactor);
      }
      toPhysical() {
        return new Physical(this[first], this[second]);
      }
    }
    Object.defineProperty(Logical, 'name', { value: 'Logical' + sizeOrPosition });
    Object.defineProperty(Physical, 'name', { value: 'Physical' + sizeOrPosition });
    return [Logical, Physical];
  }
  const [LogicalSize, PhysicalSize] = measures('width', 'height', 'Size');
  const [LogicalPosition, PhysicalPosition] = measures('x', 'y', 'Position');

  const size = (record) => new PhysicalSize(record.width, record.height);
  const position = (record) => new PhysicalPosition(record.x, record.y);

  function monitor(record) {
    if (record === null || record === undefined) return null;
    return {
      name: record.name,
      size: size(record.size),
      position: position(record.position),
      workArea: { position: position(record.workArea.position), size: size(record.workArea.size) },
      scaleFactor: record.scaleFactor,
    };
  }

  // ---- events ----

  // The event member belongs to the event script; it is looked up at call
  // time so that the order of the page API scripts does not matter.
  function listen(name, handler, target) {
    return api.event.listen(name, handler, { target });
  }

  function once(name, handler, target) {
    return api.event.once(name, handler, { target });
  }

  // Several subscriptions that end together.
  async function listenAll(target, pairs) {
    const stops = await Promise.all(pairs.map(([name, handler]) => listen(name, handler, target)));
    return () => {
      for (const stop of stops) stop();
    };
  }

  function mapped(handler, payload) {
    return (event) => handler({ ...event, payload: payload(event.payload) });
  }

  function onDragDrop(target, handler) {
    return listenAll(target, [
      [EVENTS.dragEnter, mapped(handler, (p) => ({ type: 'enter', paths: p.paths, position: position(p.position) }))],
      [EVENTS.dragOver, mapped(handler, (p) => ({ type: 'over', position: position(p.position) }))],
      [EVENTS.dragDrop, mapped(handler, (p) => ({ type: 'drop', paths: p.paths, position: position(p.position) }))],
      [EVENTS.dragLeave, mapped(handler, () => ({ type: 'leave' }))],
    ]);
  }

  // What a close-requested handler receives. Unless a handler prevents it,
  // the window closes once the handler is done.
  class CloseRequestedEvent {
    #prevented = false;
    constructor(record) {
      this.event = record.event;
      this.id = record.id;
    }
    preventDefault() {
      this.#prevented = true;
    }
    isPreventDefault() {
      return this.#prevented;
    }
  }

  const TARGET = Symbol('target');

  // ---- window ----

  function currentLabels() {
    const metadata = bridge.metadata || {};
    return {
      window: (metadata.currentWindow || {}).label,
      webview: (metadata.currentWebview || {}).label,
    };
  }

  class Window {
    constructor(label) {
      this.label = label;
    }

    static getCurrent() {
      return getCurrentWindow();
    }
    static getAll() {
      return getAllWindows();
    }
    static async getByLabel(label) {
      return (await getAllWindows()).find((w) => w.label === label) || null;
    }

    get [TARGET]() {
      return { kind: 'Window', label: this.label };
    }

    #call(command, args) {
      return invoke('plugin:window|' + command, { label: this.label, ...args });
    }

    async innerSize() {
      return size(await this.#call('inner_size'));
    }
    async outerSize() {
      return size(await this.#call('outer_size'));
    }
    async innerPosition() {
      return position(await this.#call('inner_position'));
    }
    async outerPosition() {
      return position(await this.#call('outer_position'));
    }
    scaleFactor() {
      return this.#call('scale_factor');
    }
    isFullscreen() {
      return this.#call('is_fullscreen');
    }
    isMinimized() {
      return this.#call('is_minimized');
    }
    isMaximized() {
      return this.#call('is_maximized');
    }
    isFocused() {
      return this.#call('is_focused');
    }
    isDecorated() {
      return this.#call('is_decorated');
    }
    isResizable() {
      return this.#call('is_resizable');
    }
    isMaximizable() {
      return this.#call('is_maximizable');
    }
    isMinimizable() {
      return this.#call('is_minimizable');
    }
    isClosable() {
      return this.#call('is_closable');
    }
    isVisible() {
      return this.#call('is_visible');
    }
    isEnabled() {
      return this.#call('is_enabled');
    }
    isAlwaysOnTop() {
      return this.#call('is_always_on_top');
    }
    title() {
      return this.#call('title');
    }
    theme() {
      return this.#call('theme');
    }
    async currentMonitor() {
      return monitor(await this.#call('current_monitor'));
    }
    async primaryMonitor() {
      return monitor(await this.#call('primary_monitor'));
    }
    async availableMonitors() {
      return (await this.#call('available_monitors')).map(monitor);
    }
    async monitorFromPoint(x, y) {
      return monitor(await this.#call('monitor_from_point', { x, y }));
    }
    async cursorPosition() {
      return position(await this.#call('cursor_position'));
    }

    // Asks to close, as the close button does: a close-requested handler
    // of the page may still keep the window open.
    close() {
      return this.#call('close');
    }
    maximize() {
      return this.#call('maximize');
    }
    minimize() {
      return this.#call('minimize');
    }
    toggleMaximize() {
      return this.#call('internal_toggle_maximize');
    }

    listen(name, handler) {
      return listen(name, handler, this[TARGET]);
    }
    once(name, handler) {
      return once(name, handler, this[TARGET]);
    }
    emit(name, payload) {
      return api.event.emit(name, payload);
    }
    emitTo(target, name, payload) {
      return api.event.emitTo(target, name, payload);
    }

    onResized(handler) {
      return this.listen(EVENTS.resize, mapped(handler, size));
    }
    onMoved(handler) {
      return this.listen(EVENTS.move, mapped(handler, position));
    }
    onFocusChanged(handler) {
      return listenAll(this[TARGET], [
        [EVENTS.focus, mapped(handler, () => true)],
        [EVENTS.blur, mapped(handler, () => false)],
      ]);
    }
    onScaleChanged(handler) {
      return this.listen(
        EVENTS.scaleChange,
        mapped(handler, (p) => ({ scaleFactor: p.scaleFactor, size: size(p.size) }))
      );
    }
    onThemeChanged(handler) {
      return this.listen(EVENTS.themeChanged, handler);
    }

    // While this subscription exists the shell leaves closing to the page.
    // A handler that does not prevent it lets the window close: the
    // subscription is ended first, so that the close asked for next is not
    // handed back to the page again.
    onCloseRequested(handler) {
      const subscribed = this.listen(EVENTS.closeRequested, async (record) => {
        const event = new CloseRequestedEvent(record);
        try {
          await handler(event);
        } catch (e) {
          console.error(e);
        }
        if (event.isPreventDefault()) return;
        const stop = await subscribed;
        await stop();
        await this.close();
      });
      return subscribed;
    }
  }

  function getCurrentWindow() {
    return new Window(currentLabels().window);
  }

  async function getAllWindows() {
    const labels = await invoke('plugin:window|get_all_windows');
    return labels.map((label) => new Window(label));
  }

  // The module-level queries name no label: they answer for this page's window.
  async function currentMonitor() {
    return monitor(await invoke('plugin:window|current_monitor'));
  }
  async function primaryMonitor() {
    return monitor(await invoke('plugin:window|primary_monitor'));
  }
  async function availableMonitors() {
    return (await invoke('plugin:window|available_monitors')).map(monitor);
  }
  async function monitorFromPoint(x, y) {
    return monitor(await invoke('plugin:window|monitor_from_point', { x, y }));
  }
  async function cursorPosition() {
    return position(await invoke('plugin:window|cursor_position'));
  }

  // ---- webview ----

  class Webview {
    constructor(win, label) {
      this.window = win;
      this.label = label;
    }

    static getCurrent() {
      return getCurrentWebview();
    }
    static getAll() {
      return getAllWebviews();
    }
    static async getByLabel(label) {
      return (await getAllWebviews()).find((w) => w.label === label) || null;
    }

    get [TARGET]() {
      return { kind: 'Webview', label: this.label };
    }

    async position() {
      return position(await invoke('plugin:webview|webview_position', { label: this.label }));
    }
    async size() {
      return size(await invoke('plugin:webview|webview_size', { label: this.label }));
    }

    listen(name, handler) {
      return listen(name, handler, this[TARGET]);
    }
    once(name, handler) {
      return once(name, handler, this[TARGET]);
    }
    emit(name, payload) {
      return api.event.emit(name, payload);
    }
    emitTo(target, name, payload) {
      return api.event.emitTo(target, name, payload);
    }
    onDragDropEvent(handler) {
      return onDragDrop(this[TARGET], handler);
    }
  }

  function getCurrentWebview() {
    const labels = currentLabels();
    return new Webview(new Window(labels.window), labels.webview);
  }

  async function getAllWebviews() {
    const entries = await invoke('plugin:webview|get_all_webviews');
    return entries.map((entry) => new Webview(new Window(entry.windowLabel), entry.label));
  }

  // ---- webview window: a window and the one webview it holds, one label ----

  class WebviewWindow extends Window {
    static getCurrent() {
      return getCurrentWebviewWindow();
    }
    static getAll() {
      return getAllWebviewWindows();
    }
    static async getByLabel(label) {
      return (await getAllWebviewWindows()).find((w) => w.label === label) || null;
    }

    get [TARGET]() {
      return { kind: 'WebviewWindow', label: this.label };
    }

    async position() {
      return position(await invoke('plugin:webview|webview_position', { label: this.label }));
    }
    async size() {
      return size(await invoke('plugin:webview|webview_size', { label: this.label }));
    }
    onDragDropEvent(handler) {
      return onDragDrop(this[TARGET], handler);
    }
  }

  function getCurrentWebviewWindow() {
    return new WebviewWindow(currentLabels().webview);
  }

  async function getAllWebviewWindows() {
    const entries = await invoke('plugin:webview|get_all_webviews');
    return entries
      .filter((entry) => entry.windowLabel === entry.label)
      .map((entry) => new WebviewWindow(entry.label));
  }

  // ---- the members ----

  Object.assign(api.app, {
    getName: () => invoke('plugin:app|name'),
    getVersion: () => invoke('plugin:app|version'),
    getIdentifier: () => invoke('plugin:app|identifier'),
    getBundleType: () => invoke('plugin:app|bundle_type'),
    getWebkitVersion: () => invoke('plugin:app|webkit_version'),
    supportsMultipleWindows: () => invoke('plugin:app|supports_multiple_windows'),
  });

  Object.assign(api.dpi, { LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition });

  Object.assign(api.window, {
    Window,
    CloseRequestedEvent,
    getCurrentWindow,
    getAllWindows,
    currentMonitor,
    primaryMonitor,
    availableMonitors,
    monitorFromPoint,
    cursorPosition,
    LogicalSize,
    PhysicalSize,
    LogicalPosition,
    PhysicalPosition,
  });

  Object.assign(api.webview, { Webview, getCurrentWebview, getAllWebviews });

  Object.assign(api.webviewWindow, { WebviewWindow, getCurrentWebviewWindow, getAllWebviewWindows });
})();
