// The path family's page script: the separator and the delimiter of paths on
// this system, which the page API's path member reads.
const bridge = window.__PENSLY_BRIDGE__;
if (bridge && bridge.plugins && !Object.prototype.hasOwnProperty.call(bridge.plugins, 'path')) {
  Object.defineProperty(bridge.plugins, 'path', {
    value: Object.freeze({ sep: '/', delimiter: ':' }),
    enumerable: true,
    writable: false,
    configurable: false,
  });
}
