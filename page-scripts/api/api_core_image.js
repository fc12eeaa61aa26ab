// The page API's image member: raw RGBA images held in this page's resource
// table, used for menu icons.
(function () {
  'use strict';
  const api = window.__PENSLY__;
  if (!api || !api.core) return;
  const { Resource } = api.core;
  const invoke = (cmd, args) => api.core.invoke(cmd, args);

  class Image extends Resource {
    // rgba: 4 bytes per pixel, row by row (Uint8Array, ArrayBuffer or an
    // array of numbers); width * height * 4 bytes in all.
    static async new(rgba, width, height) {
      return new Image(await invoke('plugin:image|new', { rgba: bytes(rgba), width, height }));
    }

    // Encoded images are not decoded in this build; these reject.
    static async fromBytes(data) {
      return new Image(await invoke('plugin:image|from_bytes', { bytes: bytes(data) }));
    }
    static async fromPath(path) {
      return new Image(await invoke('plugin:image|from_path', { path }));
    }

    async rgba() {
      const data = await invoke('plugin:image|rgba', { rid: this.rid });
      // A raw reply is an ArrayBuffer; after the transport fell back to the
      // message handler it arrives as an array of numbers.
      return Array.isArray(data) ? Uint8Array.from(data) : new Uint8Array(data);
    }

    size() {
      return invoke('plugin:image|size', { rid: this.rid });
    }
  }

  function bytes(data) {
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    return data;
  }

  // What the menu member sends for an icon: an Image by id, raw pixels as
  // they are.
  function transformImage(image) {
    if (image === null || image === undefined) return null;
    if (image instanceof Image) return image.rid;
    if (typeof image === 'object' && 'rgba' in image) {
      return { rgba: bytes(image.rgba), width: image.width, height: image.height };
    }
    return image;
  }

  Object.assign(api.image, { Image, transformImage });
})();
