/*
 * Holds the menu state shared by every menu command. This state is the installed application menu
 * with its rendered model, a per-window map of installed roots, and the handler channels. family()
 * wraps each entry of Commands::table in a closure that builds a MenuCall per invocation against
 * the caller's webview table. Commands change nodes under mutex_, then call refresh, which
 * re-renders every installed bar that reaches the changed node. Rendered bars call back through
 * weak pointers, so a bar that outlives the family does nothing. Instances must come from create,
 * because shared_from_this and weak_from_this are used throughout.
 */
#include "commands/menu_family.h"

#include "commands/menu_args.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace pensly::commands {

using nlohmann::json;

// channels_ is shared with each MenuCall so that nodes built there can register their handlers in
// it.
MenuFamily::MenuFamily(bridge::Host& host, bridge::Resources& resources, MenuShell shell)
    : host_(host), resources_(resources), shell_(std::move(shell)),
      channels_(std::make_shared<MenuChannels>()) {}

std::shared_ptr<MenuFamily> MenuFamily::create(bridge::Host& host, bridge::Resources& resources,
                                               MenuShell shell) {
    // Returning a shared_ptr is required: render, checkToggled and family() call weak_from_this or
    // shared_from_this on this object.
    return std::shared_ptr<MenuFamily>(new MenuFamily(host, resources, std::move(shell)));
}

void MenuFamily::activated(const std::string& id) {
    // An id with no registered channel is ignored.
    if (auto channel = channels_->find(id)) channel->send(json(id));
}

void MenuFamily::clear() {
    // The roots and model are moved out under the lock. They are released only when this function
    // returns, after the lock has been dropped.
    std::shared_ptr<MenuNode> app;
    std::shared_ptr<platform::MenuBarModel> model;
    std::map<std::string, std::shared_ptr<MenuNode>> windows;
    {
        std::lock_guard lock(mutex_);
        app = std::move(appMenu_);
        model = std::move(appModel_);
        windows.swap(windowMenus_);
    }
    channels_->clear();
}

// ---- installed menu bars ---------------------------------------------------

platform::MenuBarModel MenuFamily::render(const std::shared_ptr<MenuNode>& root) {
    MenuRendering rendering;
    {
        // The whole tree is read under the lock because commands change nodes under the same lock.
        std::lock_guard lock(mutex_);
        rendering = renderMenuBar(*root, shell_.appName);
    }
    platform::MenuBarModel& bar = rendering.bar;
    // The callbacks hold only a weak pointer, so an installed bar does not keep the family alive.
    std::weak_ptr<MenuFamily> weak = weak_from_this();
    bar.activated = [weak](const std::string& id) {
        if (auto self = weak.lock(); self && self->shell_.menuActivated)
            self->shell_.menuActivated(id);
    };
    // The tag-to-node map from this rendering moves into the callback. Each rendering therefore
    // resolves only its own check items.
    bar.checkToggled = [weak, checks = std::move(rendering.checks)](std::uint64_t tag, bool on) {
        if (auto self = weak.lock()) self->checkToggled(checks, tag, on);
    };
    // The quit item ends the host with exit code 0.
    bar.quit = [weak] {
        if (auto self = weak.lock()) self->host_.exit(0);
    };
    return std::move(rendering.bar);
}

void MenuFamily::checkToggled(const std::map<std::uint64_t, std::weak_ptr<MenuNode>>& checks,
                              std::uint64_t tag, bool checked) {
    // A tag that is unknown or whose node is gone does nothing. Otherwise the node takes the state
    // the user just toggled.
    std::shared_ptr<MenuNode> node;
    {
        std::lock_guard lock(mutex_);
        auto it = checks.find(tag);
        if (it != checks.end()) node = it->second.lock();
        if (!node) return;
        node->checked = checked;
    }
    // Other renderings follow; not now, inside the toggled item's own signal.
    std::weak_ptr<MenuFamily> weak = weak_from_this();
    std::weak_ptr<MenuNode> weakNode = node;
    // Weak captures make the deferred refresh a no-op if the family or the node has been released
    // before it runs.
    host_.runOnMainThread([weak, weakNode] {
        auto self = weak.lock();
        auto changed = weakNode.lock();
        if (self && changed) self->refresh(*changed);
    });
}

std::shared_ptr<MenuNode> MenuFamily::adopt(const platform::MenuBarModel& model) {
    return adoptMenuBar(model, shell_.appName);
}

std::shared_ptr<MenuNode> MenuFamily::defaultMenu() {
    return defaultMenuBar(shell_.appName);
}

void MenuFamily::installAppMenu(const std::shared_ptr<MenuNode>& root) {
    // The model is rendered before mutex_ is taken here, because render takes that lock itself.
    auto model = std::make_shared<platform::MenuBarModel>(render(root));
    {
        std::lock_guard lock(mutex_);
        // Both root and model are recorded. refresh and setAsAppMenu compare the shell's current
        // model with appModel_ to tell whether this family's bar is still installed.
        appMenu_ = root;
        appModel_ = model;
    }
    shell_.setAppMenu(model);
    // Installing the application menu covers every window; windows with a
    // menu of their own get it back.
    applyWindowMenus();
}

void MenuFamily::applyWindowMenus() {
    std::map<std::string, std::shared_ptr<MenuNode>> menus;
    {
        std::lock_guard lock(mutex_);
        // The map is copied so each window can be rendered without holding mutex_, which render
        // takes for itself.
        menus = windowMenus_;
    }
    for (const auto& [label, root] : menus) {
        platform::Window* window = host_.window(label);
        // Windows that no longer exist lose their entry, so later refreshes skip them.
        if (!window) {
            std::lock_guard lock(mutex_);
            windowMenus_.erase(label);
            continue;
        }
        auto model = render(root);
        window->setMenuBar(&model);
    }
}

void MenuFamily::refresh(const MenuNode& changed) {
    std::shared_ptr<MenuNode> app;
    std::shared_ptr<platform::MenuBarModel> model;
    bool windows = false;
    {
        std::lock_guard lock(mutex_);
        // Decides under the lock which installed bars reach the changed node; the re-rendering
        // happens after the lock is released.
        if (appMenu_ && reaches(*appMenu_, changed)) {
            app = appMenu_;
            model = appModel_;
        }
        for (const auto& [label, root] : windowMenus_)
            windows = windows || reaches(*root, changed);
    }
    // Only while the application menu is still the one this family put there.
    if (app && shell_.appMenu && shell_.appMenu() == model)
        installAppMenu(app);
    else if (windows)
        applyWindowMenus();
}

// ---- the commands ----------------------------------------------------------

struct MenuFamily::Commands {
    using Serve = Result<json> (*)(MenuFamily&, MenuCall&);
    static const std::map<std::string_view, Serve>& table();

    // Objects made or installed.

    static Result<json> create(MenuFamily& family, MenuCall& call) {
        PENSLY_TRY_ASSIGN(auto kind, call.args.custom<MenuKind>("kind", MenuCall::readKind));
        PENSLY_TRY_ASSIGN(auto options, call.args.optAny("options"));
        PENSLY_TRY_ASSIGN(auto handler, call.call.optChannel("handler"));
        std::lock_guard lock(family.mutex_);
        // Options start at depth 0, and error messages name the "options" argument.
        PENSLY_TRY_ASSIGN(auto node, call.build(kind, options.value_or(json()), "options", 0,
                                                std::move(handler)));
        return call.pair(node);
    }

    static Result<json> createDefault(MenuFamily& family, MenuCall& call) {
        // Each call builds a fresh default bar object and adds it to the table without installing
        // it.
        return call.pair(family.defaultMenu());
    }

    static Result<json> setAsAppMenu(MenuFamily& family, MenuCall& call) {
        PENSLY_TRY_ASSIGN(auto node, call.object(MenuKind::Menu));
        // The model currently installed, if the shell can report one. Replies carry the previous
        // app menu as [rid, id], or null when there was none.
        auto current = family.shell_.appMenu ? family.shell_.appMenu() : nullptr;
        std::shared_ptr<MenuNode> previous;
        {
            std::lock_guard lock(family.mutex_);
            // The stored root counts as the previous menu only while the shell still shows the
            // model this family installed.
            if (current && current == family.appModel_) previous = family.appMenu_;
        }
        // A bar this family did not build (the native menu) becomes menu
        // objects, so that installing it again restores it with its ids.
        if (!previous && current) previous = family.adopt(*current);
        family.installAppMenu(node);
        if (!previous) return nullptr;
        return call.pair(previous);
    }

    static Result<json> setAsWindowMenu(MenuFamily& family, MenuCall& call) {
        PENSLY_TRY_ASSIGN(auto node, call.object(MenuKind::Menu));
        PENSLY_TRY_ASSIGN(auto window, call.window());
        std::shared_ptr<MenuNode> previous;
        {
            std::lock_guard lock(family.mutex_);
            // operator[] makes an empty slot for a window seen for the first time, so the first
            // install replies null.
            auto& slot = family.windowMenus_[window->label()];
            previous = std::exchange(slot, node);
        }
        auto model = family.render(node);
        window->setMenuBar(&model);
        if (!previous) return nullptr;
        return call.pair(previous);
    }

    // There is no system-managed Window or Help menu on this desktop: the
    // submenu stays an ordinary submenu wherever the page placed it.
    static Result<json> setAsSystemSubmenu(MenuFamily&, MenuCall& call) {
        // Only checks that the rid names a Submenu; nothing is installed.
        PENSLY_TRY(call.object(MenuKind::Submenu));
        return nullptr;
    }

    // Check items.

    static Result<json> isChecked(MenuFamily& family, MenuCall& call) {
        PENSLY_TRY_ASSIGN(auto node, call.object(MenuKind::Check));
        // Read under the lock because a toggle in an installed bar writes the same field.
        std::lock_guard lock(family.mutex_);
        return node->checked;
    }

    static Result<json> setChecked(MenuFamily& family, MenuCall& call) {
        // Sets the state and then refreshes every installed bar that contains the item.
        PENSLY_TRY_ASSIGN(auto node, call.object(MenuKind::Check));
        PENSLY_TRY_ASSIGN(auto checked, call.args.boolean("checked"));
        {
            std::lock_guard lock(family.mutex_);
            node->checked = checked;
        }
        family.refresh(*node);
        return nullptr;
    }

    // Any object but a menu bar: its text and enabled state.

    static Result<std::shared_ptr<MenuNode>> labelled(MenuCall& call, std::string_view what) {
        // Any kind is accepted except Menu, whose text and enabled state this family does not
        // keep.
        PENSLY_TRY_ASSIGN(auto node, call.object(std::nullopt));
        if (node->kind == MenuKind::Menu)
            return fail(fmt::format("menu error: a Menu has no {}", what));
        return node;
    }

    // Reads a field of such an object.
    template <class T>
    static Result<json> read(MenuFamily& family, MenuCall& call, std::string_view what,
                             T MenuNode::*field) {
        // The field is chosen by a member pointer; reading it under the lock gives a consistent
        // value, which is converted to JSON for the reply.
        PENSLY_TRY_ASSIGN(auto node, labelled(call, what));
        std::lock_guard lock(family.mutex_);
        return (*node).*field;
    }

    // Sets a field of such an object to the argument `key`, read by `get`,
    // and shows it in every installed bar the object is part of.
    template <class T>
    static Result<json> write(MenuFamily& family, MenuCall& call, std::string_view what,
                              T MenuNode::*field, Result<T> (*get)(const bridge::Args&)) {
        // The argument is read before the lock is taken, so a bad value leaves the node unchanged.
        PENSLY_TRY_ASSIGN(auto node, labelled(call, what));
        PENSLY_TRY_ASSIGN(auto value, get(call.args));
        {
            std::lock_guard lock(family.mutex_);
            (*node).*field = std::move(value);
        }
        family.refresh(*node);
        return nullptr;
    }

    static Result<json> text(MenuFamily& family, MenuCall& call) {
        return read(family, call, "text", &MenuNode::text);
    }
    static Result<json> setText(MenuFamily& family, MenuCall& call) {
        return write<std::string>(family, call, "text", &MenuNode::text,
                                  [](const bridge::Args& args) { return args.string("text"); });
    }
    static Result<json> isEnabled(MenuFamily& family, MenuCall& call) {
        return read(family, call, "enabled state", &MenuNode::enabled);
    }
    static Result<json> setEnabled(MenuFamily& family, MenuCall& call) {
        return write<bool>(family, call, "enabled state", &MenuNode::enabled,
                           [](const bridge::Args& args) { return args.boolean("enabled"); });
    }

    static Result<json> setAccelerator(MenuFamily& family, MenuCall& call) {
        PENSLY_TRY_ASSIGN(auto node, call.object(std::nullopt));
        // Kinds that takesAccelerator rejects have no accelerator of their own to set.
        if (!takesAccelerator(node->kind))
            return fail(fmt::format("menu error: a {} item has no accelerator of its own",
                                    menuKindName(node->kind)));
        PENSLY_TRY_ASSIGN(auto text, call.args.optString("accelerator"));
        std::optional<platform::Accelerator> accelerator;
        // An absent or null "accelerator" clears the current one.
        if (text) {
            PENSLY_TRY_ASSIGN(accelerator, MenuCall::readAccelerator(*text));
        }
        {
            std::lock_guard lock(family.mutex_);
            node->accelerator = std::move(accelerator);
        }
        family.refresh(*node);
        return nullptr;
    }

    static Result<json> setIcon(MenuFamily& family, MenuCall& call) {
        PENSLY_TRY_ASSIGN(auto node, call.object(std::nullopt));
        if (node->kind != MenuKind::Icon)
            return fail(fmt::format("menu error: a {} item has no icon; use an Icon item",
                                    menuKindName(node->kind)));
        PENSLY_TRY_ASSIGN(auto value, call.args.optAny("icon"));
        // A missing or null "icon" goes through icon() as null and clears the current image.
        PENSLY_TRY_ASSIGN(auto image, call.icon(value.value_or(json()), "icon"));
        {
            std::lock_guard lock(family.mutex_);
            node->icon = std::move(image);
        }
        family.refresh(*node);
        return nullptr;
    }

    // The items of a menu or submenu.

    static Result<std::shared_ptr<MenuNode>> container(MenuCall& call) {
        PENSLY_TRY_ASSIGN(auto node, call.object(std::nullopt));
        // Only kinds that isContainer accepts have children that these commands can list or
        // change.
        if (!isContainer(node->kind))
            return fail(
                fmt::format("menu error: a {} item has no items", menuKindName(node->kind)));
        return node;
    }

    enum class Where { End, Front, Position };

    // End appends, Front inserts at 0, and Position reads "position", which may equal the item
    // count. For example, with 3 items, position 3 appends and position 4 fails.
    static Result<json> add(MenuFamily& family, MenuCall& call, Where where) {
        PENSLY_TRY_ASSIGN(auto node, container(call));
        PENSLY_TRY_ASSIGN(auto items, call.args.any("items"));
        std::optional<std::uint64_t> position;
        if (where == Where::Position) {
            PENSLY_TRY_ASSIGN(position, call.args.u64("position"));
        }
        {
            std::lock_guard lock(family.mutex_);
            // New children are built under the family lock, as MenuCall's building methods
            // require. Each is checked against the container before any is inserted.
            PENSLY_TRY_ASSIGN(auto list, call.children(items, "items", 1));
            for (const auto& c : list)
                PENSLY_TRY(MenuCall::admissible(*node, *c));
            std::size_t at = where == Where::Front ? 0 : node->children.size();
            if (position) {
                if (*position > node->children.size())
                    return fail(fmt::format("menu error: position {} is past the end of a menu "
                                            "with {} items",
                                            *position, node->children.size()));
                at = static_cast<std::size_t>(*position);
            }
            node->children.insert(node->children.begin() + static_cast<std::ptrdiff_t>(at),
                                  list.begin(), list.end());
        }
        family.refresh(*node);
        return nullptr;
    }

    static Result<json> remove(MenuFamily& family, MenuCall& call) {
        PENSLY_TRY_ASSIGN(auto node, container(call));
        PENSLY_TRY_ASSIGN(auto item, call.args.any("item"));
        PENSLY_TRY_ASSIGN(auto child, call.existing(item, "item"));
        {
            std::lock_guard lock(family.mutex_);
            // Only the first entry holding this very object is removed; matching is by object
            // identity, not by id string.
            auto it = std::find(node->children.begin(), node->children.end(), child);
            if (it == node->children.end()) return fail("menu error: the item is not in this menu");
            node->children.erase(it);
        }
        family.refresh(*node);
        return nullptr;
    }

    static Result<json> removeAt(MenuFamily& family, MenuCall& call) {
        PENSLY_TRY_ASSIGN(auto node, container(call));
        PENSLY_TRY_ASSIGN(auto position, call.args.u64("position"));
        std::shared_ptr<MenuNode> removed;
        {
            std::lock_guard lock(family.mutex_);
            // An index past the end is not an error; the reply is simply null.
            if (position >= node->children.size()) return nullptr;
            auto it = node->children.begin() + static_cast<std::ptrdiff_t>(position);
            removed = *it;
            node->children.erase(it);
        }
        family.refresh(*node);
        // The removed item is added to the page's table again, and its [rid, id, kind] is the
        // reply.
        return call.triple(removed);
    }

    static Result<json> items(MenuFamily& family, MenuCall& call) {
        PENSLY_TRY_ASSIGN(auto node, container(call));
        std::vector<std::shared_ptr<MenuNode>> children;
        {
            std::lock_guard lock(family.mutex_);
            // The child list is copied under the lock; adding the entries to the table afterwards
            // does not touch node state.
            children = node->children;
        }
        json out = json::array();
        for (const auto& c : children) {
            PENSLY_TRY_ASSIGN(auto item, call.triple(c));
            out.push_back(std::move(item));
        }
        return out;
    }

    static Result<json> get(MenuFamily& family, MenuCall& call) {
        PENSLY_TRY_ASSIGN(auto node, container(call));
        PENSLY_TRY_ASSIGN(auto id, call.args.string("id"));
        std::shared_ptr<MenuNode> match;
        {
            std::lock_guard lock(family.mutex_);
            // Only direct children are searched, and the first whose id matches wins.
            for (const auto& c : node->children)
                if (c->id == id) {
                    match = c;
                    break;
                }
        }
        if (!match) return nullptr;
        return call.triple(match);
    }

    static Result<json> popup(MenuFamily& family, MenuCall& call) {
        PENSLY_TRY_ASSIGN(auto node, container(call));
        PENSLY_TRY_ASSIGN(auto window, call.window());
        // Logical points are converted with the target window's own scale factor.
        PENSLY_TRY_ASSIGN(auto at, call.position(window->scaleFactor()));
        // A new model is rendered for each popup; the popup is not recorded in the family's state.
        auto model = family.render(node);
        window->popupMenu(model, at);
        return nullptr;
    }
};

const std::map<std::string_view, MenuFamily::Commands::Serve>& MenuFamily::Commands::table() {
    using C = Commands;
    // Both system-submenu names share one handler, which only checks that its argument is a
    // Submenu.
    static const std::map<std::string_view, Serve> commands{
        {"new", C::create},
        {"create_default", C::createDefault},
        {"append", [](MenuFamily& f, MenuCall& c) { return C::add(f, c, Where::End); }},
        {"prepend", [](MenuFamily& f, MenuCall& c) { return C::add(f, c, Where::Front); }},
        {"insert", [](MenuFamily& f, MenuCall& c) { return C::add(f, c, Where::Position); }},
        {"remove", C::remove},
        {"remove_at", C::removeAt},
        {"items", C::items},
        {"get", C::get},
        {"popup", C::popup},
        {"text", C::text},
        {"set_text", C::setText},
        {"is_enabled", C::isEnabled},
        {"set_enabled", C::setEnabled},
        {"set_accelerator", C::setAccelerator},
        {"is_checked", C::isChecked},
        {"set_checked", C::setChecked},
        {"set_icon", C::setIcon},
        {"set_as_app_menu", C::setAsAppMenu},
        {"set_as_window_menu", C::setAsWindowMenu},
        {"set_as_windows_menu_for_nsapp", C::setAsSystemSubmenu},
        {"set_as_help_menu_for_nsapp", C::setAsSystemSubmenu},
    };
    return commands;
}

bridge::CommandFamily MenuFamily::family() {
    // Each command closure holds a strong reference, so the family lives as long as the returned
    // command family.
    auto self = shared_from_this();
    bridge::CommandFamily out{"menu", {}};
    for (const auto& [name, serve] : Commands::table())
        out.commands.emplace(
            std::string(name),
            [self, serve](bridge::Invocation& invocation) -> Result<bridge::Answer> {
                // A fresh MenuCall is built per invocation, bound to the calling webview's
                // resource table.
                MenuCall call{invocation, self->host_,
                              self->resources_.webview(invocation.webviewLabel), self->channels_,
                              self->shell_.appName};
                return serve(*self, call);
            });
    return out;
}

} // namespace pensly::commands
