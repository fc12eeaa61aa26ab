// Installed in every page: a click on a link that asks for a new browsing
// context ("_blank") and leads to the web, mail or a phone number goes to the
// user's own browser or mail program instead of this window. Runs inside its
// own function scope; it defines no page globals.
'use strict';

const bridge = window.__PENSLY_BRIDGE__;
const ElementType = window.Element;
const OUTBOUND = ['http://', 'https://', 'mailto:', 'tel:'];

function onClick(event) {
  // The innermost link around the clicked element decides, alone.
  let node = event.target;
  while (node && !(node instanceof ElementType)) node = node.parentNode;
  const link = node ? node.closest('a') : null;
  if (!link) return;
  const href = link.href;
  const target = link.target;
  // SVG links carry animated values, not text: never forwarded.
  if (typeof href !== 'string' || href === '') return;
  if (!OUTBOUND.some((prefix) => href.startsWith(prefix))) return;
  if (target !== '_blank') return;
  // Fire and forget: a failure is the page's unhandled rejection, nothing more.
  bridge.invoke('plugin:shell|open', { path: href });
  event.preventDefault();
}

function install() {
  const body = document.querySelector('body');
  if (!body) return;
  body.addEventListener('click', onClick);
}

if (document.readyState === 'complete' || document.readyState === 'interactive') {
  install();
} else {
  window.addEventListener('DOMContentLoaded', install, true);
}
