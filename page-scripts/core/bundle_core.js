// Part of the core bundle: page callbacks, invoke and convertFileSrc.
{
  const bridge = window.__PENSLY_BRIDGE__;
  const getRandomValues = crypto.getRandomValues.bind(crypto);
  // The page's own function behind each wrapper of a callback that may run
  // many times, so that a caller that checks the version can skip the
  // wrapper's extra call.
  const plain = new WeakMap();
  // Every change of the table takes a new version, so that a lookup kept
  // from an earlier version is known to be stale (the event pass keeps its
  // listeners' callbacks across deliveries this way).
  class CallbackTable extends Map {
    #version = 0;
    get version() {
      return this.#version;
    }
    set(id, callback) {
      this.#version++;
      return super.set(id, callback);
    }
    delete(id) {
      this.#version++;
      return super.delete(id);
    }
    clear() {
      this.#version++;
      super.clear();
    }
    // What calling the callback under this id comes down to: the page's
    // function for a many-times callback, otherwise the stored function.
    target(id) {
      const callback = super.get(id);
      return (callback && plain.get(callback)) || callback;
    }
  }
  const callbacks = new CallbackTable();

  const define = (name, value) =>
    Object.defineProperty(bridge, name, { value, enumerable: false, writable: false, configurable: false });

  // Ids are random so that a page cannot guess which ids the shell will
  // answer; they need not be unique.
  function transformCallback(callback, once = false) {
    const id = getRandomValues(new Uint32Array(1))[0];
    const wrapper = (data) => {
      if (once) callbacks.delete(id);
      return callback && callback(data);
    };
    if (!once && typeof callback === 'function') plain.set(wrapper, callback);
    callbacks.set(id, wrapper);
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn(
        `[Pensly] no callback is registered under id ${id}; ` +
          'the page was probably reloaded while the shell was still answering it'
      );
    }
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((result) => {
        resolve(result);
        unregisterCallback(error);
      }, true);
      const error = transformCallback((reason) => {
        reject(reason);
        unregisterCallback(callback);
      }, true);
      // The transport (bundle_ipc.js, or a stand-in's own) is in place
      // before any page code runs.
      bridge.ipc({ cmd, callback, error, payload, options });
    });
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    return `${protocol}://localhost/${encodeURIComponent(filePath)}`;
  }

  define('transformCallback', transformCallback);
  define('unregisterCallback', unregisterCallback);
  define('runCallback', runCallback);
  define('callbacks', callbacks);
  define('invoke', invoke);
  define('convertFileSrc', convertFileSrc);
}
