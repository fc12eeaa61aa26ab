// Elements marked with data-pensly-drag-region act as the window's title bar:
// a press starts moving the window, a double press toggles maximize. Runs
// inside its own function scope; it defines no page globals.
'use strict';

const bridge = window.__PENSLY_BRIDGE__;
const HTMLElementType = window.HTMLElement;
const ATTRIBUTE = 'data-pensly-drag-region';
const CLICKABLE_TAGS = ['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'];
const CLICKABLE_ROLES = ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'];

function isClickable(element) {
  if (CLICKABLE_TAGS.includes(element.tagName)) return true;
  const editable = element.getAttribute('contenteditable');
  if (editable !== null && editable !== 'false') return true;
  const tabindex = element.getAttribute('tabindex');
  if (tabindex !== null && tabindex !== '-1') return true;
  return CLICKABLE_ROLES.includes(element.getAttribute('role'));
}

// Walks from the element hit up to the document: the nearest element that
// has a say decides. Controls without the attribute keep their own clicks.
function inDragRegion(event) {
  const path = event.composedPath();
  const hit = path[0];
  for (const node of path) {
    if (!(node instanceof HTMLElementType)) continue;
    const value = node.getAttribute(ATTRIBUTE);
    if (value === null) {
      if (isClickable(node)) return false;
      continue;
    }
    if (value === 'false') return false;
    if (value === 'deep') return true;
    if (value === '' || value === 'true') return node === hit;
  }
  return false;
}

function call(command) {
  // A refusal (this window may not be dragged by the page) is not the page's
  // concern: nothing else happens.
  bridge.invoke(command).catch(() => {});
}

// macOS toggles on the release of the double press, elsewhere on the press.
let pendingToggle = null;

function onPress(event) {
  if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
  if (!inDragRegion(event)) return;
  if (event.detail === 1) {
    event.preventDefault();
    event.stopImmediatePropagation();
    call('plugin:window|start_dragging');
    return;
  }
  if (bridge.os === 'macos') {
    pendingToggle = { x: event.clientX, y: event.clientY };
    return;
  }
  // A double press in a title bar is no word selection.
  event.preventDefault();
  call('plugin:window|internal_toggle_maximize');
}

function onRelease(event) {
  if (event.button !== 0 || event.detail !== 2 || !pendingToggle) return;
  const at = pendingToggle;
  pendingToggle = null;
  if (event.clientX !== at.x || event.clientY !== at.y) return;
  if (!inDragRegion(event)) return;
  call('plugin:window|internal_toggle_maximize');
}

document.addEventListener('mousedown', onPress);
document.addEventListener('mouseup', onRelease);
