// Part of the core bundle (one function scope with the parts that follow).
// Page calls go straight to the shell: the "brownfield" pattern, with no
// isolating frame in between.
{
  Object.defineProperty(window.__PENSLY_BRIDGE__, '__PENSLY_PATTERN__', {
    value: Object.freeze({ pattern: 'brownfield' }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
}
