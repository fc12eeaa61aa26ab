// The page API object, with its core member: invoke, channels, resources and
// the callback helpers. The other members are filled in by the scripts of
// their families; the process, shell and updater scripts add their own.
(function () {
  'use strict';
  const bridge = window.__PENSLY_BRIDGE__;
  if (!bridge || typeof bridge.invoke !== 'function') return;
  const HOOK = '__penslyToIpc';

  function invoke(cmd, args = {}, options) {
    return bridge.invoke(cmd, args, options);
  }

  function transformCallback(callback, once = false) {
    return bridge.transformCallback(callback, once);
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    return bridge.convertFileSrc(filePath, protocol);
  }

  // A stream of messages from the shell. The shell numbers its messages and
  // may deliver them out of order; they reach the handler in order, and the
  // end record (carrying the number of messages sent) frees the callback
  // once everything before it has been delivered.
  class Channel {
    #onmessage = () => {};
    #nextIndex = 0;
    #early = new Map();
    #endIndex = undefined;

    constructor(onmessage) {
      if (typeof onmessage === 'function') this.#onmessage = onmessage;
      this.id = transformCallback((record) => this.#receive(record));
    }

    #deliver(message) {
      try {
        this.#onmessage(message);
      } catch (e) {
        console.error(e);
      }
    }

    #close() {
      bridge.unregisterCallback(this.id);
    }

    #receive(record) {
      const index = record.index;
      if (record.end) {
        if (index === this.#nextIndex) this.#close();
        else this.#endIndex = index;
        return;
      }
      if (index !== this.#nextIndex) {
        this.#early.set(index, record.message);
        return;
      }
      this.#nextIndex += 1;
      this.#deliver(record.message);
      while (this.#early.has(this.#nextIndex)) {
        const message = this.#early.get(this.#nextIndex);
        this.#early.delete(this.#nextIndex);
        this.#nextIndex += 1;
        this.#deliver(message);
      }
      if (this.#nextIndex === this.#endIndex) this.#close();
    }

    set onmessage(handler) {
      this.#onmessage = typeof handler === 'function' ? handler : () => {};
    }

    get onmessage() {
      return this.#onmessage;
    }

    [HOOK]() {
      return `__CHANNEL__:${this.id}`;
    }

    toJSON() {
      return this[HOOK]();
    }
  }

  // A native object held by the shell in this page's resource table.
  class Resource {
    #rid;

    constructor(rid) {
      this.#rid = rid;
    }

    get rid() {
      return this.#rid;
    }

    // Through the page API's core as it is at call time, so that the
    // page's mocks answer it too.
    async close() {
      return pageApi.core.invoke('plugin:resources|close', { rid: this.rid });
    }
  }

  const pageApi = {
    app: {},
    core: Object.freeze({ invoke, Channel, Resource, transformCallback, convertFileSrc }),
    dpi: {},
    event: {},
    image: {},
    menu: {},
    mocks: {},
    path: {},
    tray: {},
    webview: {},
    webviewWindow: {},
    window: {},
  };
  window.__PENSLY__ = pageApi;
})();
