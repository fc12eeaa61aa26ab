// The page API's menu member: menus, submenus and items built by the page and
// held by the shell in this page's resource table. An item's `action` runs
// with its id when the user chooses it; a menu can become the application's
// menu bar, a window's menu bar or a context menu.
(function () {
  'use strict';
  const api = window.__PENSLY__;
  if (!api || !api.core) return;
  const { Resource, Channel } = api.core;
  const invoke = (cmd, args) => api.core.invoke(cmd, args);
  const cmd = (name) => 'plugin:menu|' + name;

  // The options as the shell reads them: an action becomes a channel, items
  // become [rid, kind] pairs or options of their own, an icon an image.
  function prepare(options) {
    if (!options || typeof options !== 'object') return options;
    const out = { ...options };
    delete out.action;
    if (Array.isArray(options.items)) out.items = options.items.map(itemArgument);
    if ('icon' in options) out.icon = api.image.transformImage(options.icon);
    return out;
  }

  function itemArgument(item) {
    if (item instanceof MenuItemBase) return [item.rid, item.kind];
    if (Array.isArray(item)) return item;
    const out = prepare(item);
    if (item && typeof item.action === 'function') out.handler = actionChannel(item.action);
    return out;
  }

  function actionChannel(action) {
    const channel = new Channel();
    if (typeof action === 'function') channel.onmessage = action;
    return channel;
  }

  async function create(Class, kind, options) {
    const args = { kind, options: prepare(options) ?? null };
    if (options && typeof options.action === 'function') args.handler = actionChannel(options.action);
    const [rid, id] = await invoke(cmd('new'), args);
    return new Class(rid, id);
  }

  // A command on an existing object, which names itself by id and kind.
  function call(item, name, args) {
    return invoke(cmd(name), { rid: item.rid, kind: item.kind, ...args });
  }

  // A reply [rid, id, kind] as the object of that kind.
  function fromReply(reply) {
    if (!reply) return null;
    const [rid, id, kind] = reply;
    const Class = CLASSES[kind] || MenuItem;
    return new Class(rid, id);
  }

  function windowLabel(win) {
    if (win === null || win === undefined) return null;
    return typeof win === 'string' ? win : win.label;
  }

  // {x, y} counts in logical points; the dpi classes say which they are.
  function position(at) {
    if (at === null || at === undefined) return null;
    const { LogicalPosition, PhysicalPosition } = api.dpi;
    if (PhysicalPosition && at instanceof PhysicalPosition) return { Physical: { x: at.x, y: at.y } };
    if (LogicalPosition && at instanceof LogicalPosition) return { Logical: { x: at.x, y: at.y } };
    return at;
  }

  class MenuItemBase extends Resource {
    #id;
    #kind;

    constructor(rid, id, kind) {
      super(rid);
      this.#id = id;
      this.#kind = kind;
    }

    get id() {
      return this.#id;
    }

    get kind() {
      return this.#kind;
    }
  }

  // Text and enabled state, shared by everything but a menu bar.
  class LabelledItem extends MenuItemBase {
    text() {
      return call(this, 'text');
    }
    setText(text) {
      return call(this, 'set_text', { text });
    }
    isEnabled() {
      return call(this, 'is_enabled');
    }
    setEnabled(enabled) {
      return call(this, 'set_enabled', { enabled });
    }
  }

  class MenuItem extends LabelledItem {
    constructor(rid, id) {
      super(rid, id, 'MenuItem');
    }
    static new(options) {
      return create(MenuItem, 'MenuItem', options);
    }
    setAccelerator(accelerator) {
      return call(this, 'set_accelerator', { accelerator: accelerator ?? null });
    }
  }

  class CheckMenuItem extends LabelledItem {
    constructor(rid, id) {
      super(rid, id, 'Check');
    }
    static new(options) {
      return create(CheckMenuItem, 'Check', options);
    }
    setAccelerator(accelerator) {
      return call(this, 'set_accelerator', { accelerator: accelerator ?? null });
    }
    isChecked() {
      return invoke(cmd('is_checked'), { rid: this.rid });
    }
    setChecked(checked) {
      return invoke(cmd('set_checked'), { rid: this.rid, checked });
    }
  }

  class IconMenuItem extends LabelledItem {
    constructor(rid, id) {
      super(rid, id, 'Icon');
    }
    static new(options) {
      return create(IconMenuItem, 'Icon', options);
    }
    setAccelerator(accelerator) {
      return call(this, 'set_accelerator', { accelerator: accelerator ?? null });
    }
    setIcon(icon) {
      return call(this, 'set_icon', { icon: api.image.transformImage(icon) });
    }
  }

  class PredefinedMenuItem extends LabelledItem {
    constructor(rid, id) {
      super(rid, id, 'Predefined');
    }
    static new(options) {
      return create(PredefinedMenuItem, 'Predefined', options);
    }
  }

  // The item-list commands of menus and submenus.
  const ItemList = (Base) =>
    class extends Base {
      append(items) {
        return call(this, 'append', { items: listArgument(items) });
      }
      prepend(items) {
        return call(this, 'prepend', { items: listArgument(items) });
      }
      insert(items, position) {
        return call(this, 'insert', { items: listArgument(items), position });
      }
      remove(item) {
        return call(this, 'remove', { item: [item.rid, item.kind] });
      }
      async removeAt(position) {
        return fromReply(await call(this, 'remove_at', { position }));
      }
      async items() {
        return (await call(this, 'items')).map(fromReply);
      }
      async get(id) {
        return fromReply(await call(this, 'get', { id }));
      }
      // at: a position in the window's webview (null: at the pointer);
      // win: a window object or label (null: this page's window).
      popup(at, win) {
        return call(this, 'popup', { at: position(at), window: windowLabel(win) });
      }
    };

  function listArgument(items) {
    return (Array.isArray(items) ? items : [items]).map(itemArgument);
  }

  class Submenu extends ItemList(LabelledItem) {
    constructor(rid, id) {
      super(rid, id, 'Submenu');
    }
    static new(options) {
      return create(Submenu, 'Submenu', options);
    }
    // No system Window or Help menu exists on this desktop: the submenu
    // stays where it is.
    setAsWindowsMenuForNSApp() {
      return invoke(cmd('set_as_windows_menu_for_nsapp'), { rid: this.rid });
    }
    setAsHelpMenuForNSApp() {
      return invoke(cmd('set_as_help_menu_for_nsapp'), { rid: this.rid });
    }
  }

  class Menu extends ItemList(MenuItemBase) {
    constructor(rid, id) {
      super(rid, id, 'Menu');
    }
    static new(options) {
      return create(Menu, 'Menu', options);
    }
    static async default() {
      const [rid, id] = await invoke(cmd('create_default'));
      return new Menu(rid, id);
    }
    // Resolves to the menu bar it replaced (null when there was none).
    async setAsAppMenu() {
      const previous = await invoke(cmd('set_as_app_menu'), { rid: this.rid });
      return previous ? new Menu(previous[0], previous[1]) : null;
    }
    async setAsWindowMenu(win) {
      const previous = await invoke(cmd('set_as_window_menu'), {
        rid: this.rid,
        window: windowLabel(win),
      });
      return previous ? new Menu(previous[0], previous[1]) : null;
    }
  }

  const CLASSES = {
    Menu,
    MenuItem,
    Predefined: PredefinedMenuItem,
    Submenu,
    Check: CheckMenuItem,
    Icon: IconMenuItem,
  };

  Object.assign(api.menu, {
    Menu,
    MenuItem,
    Submenu,
    CheckMenuItem,
    IconMenuItem,
    PredefinedMenuItem,
    itemFromKind: (kind) => CLASSES[kind],
  });
})();
