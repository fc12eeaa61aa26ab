// The page API's updater member: check for a release, then download,
// install, or both, through the updater's commands. Runs after the core page
// API script and only where it made the page API object.
(function () {
  'use strict';
  const api = window.__PENSLY__;
  if (!api || !api.core || typeof api.core.invoke !== 'function') return;
  const { invoke, Channel, Resource } = api.core;
  // Taken now, so later changes by the page do not reach the updater.
  const HeadersClass = window.Headers;

  // The commands take headers as [name, value] pairs. Anything the Headers
  // class accepts works: a plain object, pairs, or a Headers instance;
  // names come out lower-cased and a repeated name joined.
  function withPairHeaders(options) {
    const out = { ...(options || {}) };
    if (out.headers) out.headers = Array.from(new HeadersClass(out.headers).entries());
    return out;
  }

  class Update extends Resource {
    constructor(metadata) {
      super(metadata.rid);
      this.available = true;
      this.currentVersion = metadata.currentVersion;
      this.version = metadata.version;
      this.date = metadata.date;
      this.body = metadata.body;
      this.rawJson = metadata.rawJson;
      this.downloadedBytes = undefined;
    }

    async download(onEvent, options) {
      const args = withPairHeaders(options);
      const channel = new Channel();
      if (onEvent) channel.onmessage = onEvent;
      const rid = await invoke('plugin:updater|download', { onEvent: channel, rid: this.rid, ...args });
      this.downloadedBytes = new Resource(rid);
    }

    async install() {
      if (!this.downloadedBytes) throw new Error('Update.install called before Update.download');
      await invoke('plugin:updater|install', { updateRid: this.rid, bytesRid: this.downloadedBytes.rid });
      this.downloadedBytes = undefined;
    }

    async downloadAndInstall(onEvent, options) {
      const args = withPairHeaders(options);
      const channel = new Channel();
      if (onEvent) channel.onmessage = onEvent;
      await invoke('plugin:updater|download_and_install', { onEvent: channel, rid: this.rid, ...args });
    }

    async close() {
      await this.downloadedBytes?.close();
      await super.close();
    }
  }

  async function check(options) {
    const metadata = await invoke('plugin:updater|check', withPairHeaders(options));
    return metadata ? new Update(metadata) : null;
  }

  Object.defineProperty(api, 'updater', {
    value: Object.freeze({ check, Update }),
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
