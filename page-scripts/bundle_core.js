// Part of the core bundle: page callbacks, invoke and convertFileSrc.
{
  const bridge = window.__PENSLY_BRIDGE__;
  const getRandomValues = crypto.getRandomValues.bind(crypto);
  const callbacks = new Map();

  const define = (name, value) =>
    Object.defineProperty(bridge, name, { value, enumerable: false, writable: false, configurable: false });

  // Ids are random so that a page cannot guess which ids the shell will
  // answer; they need not be unique.
  function transformCallback(callback, once = false) {
    const id = getRandomValues(new Uint32Array(1))[0];
    callbacks.set(id, (data) => {
      if (once) callbacks.delete(id);
      return callback && callback(data);
    });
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

  // Sends made before the transport is in place wait here; they are sent in
  // order, once each, when it appears.
  const waiting = [];
  let poll = null;
  function send(message) {
    if (typeof bridge.ipc === 'function') {
      bridge.ipc(message);
      return;
    }
    waiting.push(message);
    if (poll !== null) return;
    poll = setInterval(() => {
      if (typeof bridge.ipc !== 'function') return;
      clearInterval(poll);
      poll = null;
      for (const queued of waiting.splice(0)) bridge.ipc(queued);
    }, 50);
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
      send({ cmd, callback, error, payload, options });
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
