// The page API's tray member. This build has no status-bar icons: every tray
// command is admitted and answers that the tray plugin does not exist, so
// TrayIcon.new rejects with that error.
(function () {
  'use strict';
  const api = window.__PENSLY__;
  if (!api || !api.core) return;
  const { Resource, Channel } = api.core;
  const invoke = (cmd, args) => api.core.invoke(cmd, args);
  const cmd = (name) => 'plugin:tray|' + name;

  function menuArgument(menu) {
    return menu ? [menu.rid, menu.kind] : null;
  }

  class TrayIcon extends Resource {
    constructor(rid, id) {
      super(rid);
      this.id = id;
    }

    static async new(options = {}) {
      const handler = new Channel();
      if (typeof options.action === 'function') handler.onmessage = options.action;
      const args = { ...options };
      delete args.action;
      if ('menu' in options) args.menu = menuArgument(options.menu);
      if ('icon' in options) args.icon = api.image.transformImage(options.icon);
      const [rid, id] = await invoke(cmd('new'), { options: args, handler });
      return new TrayIcon(rid, id);
    }

    static async getById(id) {
      const rid = await invoke(cmd('get_by_id'), { id });
      return rid === null ? null : new TrayIcon(rid, id);
    }

    static removeById(id) {
      return invoke(cmd('remove_by_id'), { id });
    }

    setIcon(icon) {
      return invoke(cmd('set_icon'), { rid: this.rid, icon: api.image.transformImage(icon) });
    }
    setMenu(menu) {
      return invoke(cmd('set_menu'), { rid: this.rid, menu: menuArgument(menu) });
    }
    setTooltip(tooltip) {
      return invoke(cmd('set_tooltip'), { rid: this.rid, tooltip });
    }
    setTitle(title) {
      return invoke(cmd('set_title'), { rid: this.rid, title });
    }
    setVisible(visible) {
      return invoke(cmd('set_visible'), { rid: this.rid, visible });
    }
    setTempDirPath(path) {
      return invoke(cmd('set_temp_dir_path'), { rid: this.rid, path });
    }
    setIconAsTemplate(asTemplate) {
      return invoke(cmd('set_icon_as_template'), { rid: this.rid, asTemplate });
    }
    setIconWithAsTemplate(icon, asTemplate) {
      return invoke(cmd('set_icon_with_as_template'), {
        rid: this.rid,
        icon: api.image.transformImage(icon),
        asTemplate,
      });
    }
    setShowMenuOnLeftClick(onLeft) {
      return invoke(cmd('set_show_menu_on_left_click'), { rid: this.rid, onLeft });
    }
  }

  Object.assign(api.tray, { TrayIcon });
})();
