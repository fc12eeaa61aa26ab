// Part of the core bundle: message routing for the brownfield pattern hands
// every message straight to the transport.
{
  const bridge = window.__PENSLY_BRIDGE__;
  Object.defineProperty(bridge, 'ipc', {
    value: function ipc(message) {
      bridge.postMessage(message);
    },
    enumerable: false,
    writable: false,
    configurable: false,
  });
}
