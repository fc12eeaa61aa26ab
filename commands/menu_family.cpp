#include "commands/menu_family.h"

#include "base/ascii.h"
#include "base/json_text.h"
#include "commands/image_family.h"

#include "platform/menu_labels.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace pensly::commands {

using nlohmann::json;
using platform::StandardItem;

// ---- names -----------------------------------------------------------------

namespace {

constexpr std::array<std::pair<MenuKind, std::string_view>, 6> kKindNames{{
    {MenuKind::Menu, "Menu"},
    {MenuKind::MenuItem, "MenuItem"},
    {MenuKind::Predefined, "Predefined"},
    {MenuKind::Submenu, "Submenu"},
    {MenuKind::Check, "Check"},
    {MenuKind::Icon, "Icon"},
}};

constexpr std::array<std::pair<std::string_view, StandardItem>, 20> kPredefinedNames{{
    {"Separator", StandardItem::Separator},
    {"Copy", StandardItem::Copy},
    {"Cut", StandardItem::Cut},
    {"Paste", StandardItem::Paste},
    {"SelectAll", StandardItem::SelectAll},
    {"Undo", StandardItem::Undo},
    {"Redo", StandardItem::Redo},
    {"Minimize", StandardItem::Minimize},
    {"Maximize", StandardItem::Zoom},
    {"Zoom", StandardItem::Zoom},
    {"Fullscreen", StandardItem::Fullscreen},
    {"Hide", StandardItem::Hide},
    {"HideOthers", StandardItem::HideOthers},
    {"ShowAll", StandardItem::ShowAll},
    {"CloseWindow", StandardItem::CloseWindow},
    {"Quit", StandardItem::Quit},
    {"About", StandardItem::About},
    {"Services", StandardItem::Services},
    {"BringAllToFront", StandardItem::BringAllToFront},
    {"Window", StandardItem::BringAllToFront},
}};

bool isContainer(MenuKind kind) {
    return kind == MenuKind::Menu || kind == MenuKind::Submenu;
}

bool takesAccelerator(MenuKind kind) {
    return kind == MenuKind::MenuItem || kind == MenuKind::Check || kind == MenuKind::Icon;
}

struct PredefinedLook {
    std::string label;
    std::optional<platform::Accelerator> accelerator;
};

// Labels and shortcuts of the standard items; Command is Control here and
// full screen keeps the system's usual F11.
PredefinedLook predefinedLook(StandardItem item, const std::string& appName) {
    auto look = [](std::string label, std::string_view accelerator = {}) {
        return PredefinedLook{std::move(label), platform::shortcut(accelerator)};
    };
    switch (item) {
    case StandardItem::Copy:
        return look("Copy", "CmdOrCtrl+C");
    case StandardItem::Cut:
        return look("Cut", "CmdOrCtrl+X");
    case StandardItem::Paste:
        return look("Paste", "CmdOrCtrl+V");
    case StandardItem::SelectAll:
        return look("Select All", "CmdOrCtrl+A");
    case StandardItem::Undo:
        return look("Undo", "CmdOrCtrl+Z");
    case StandardItem::Redo:
        return look("Redo", "Shift+CmdOrCtrl+Z");
    case StandardItem::Minimize:
        return look("Minimize", "CmdOrCtrl+M");
    case StandardItem::Zoom:
        return look("Zoom");
    case StandardItem::Fullscreen:
        return look("Toggle Full Screen", "F11");
    case StandardItem::Hide:
        return look(platform::trimmed("Hide " + appName), "CmdOrCtrl+H");
    case StandardItem::HideOthers:
        return look("Hide Others", "Alt+CmdOrCtrl+H");
    case StandardItem::ShowAll:
        return look("Show All");
    case StandardItem::CloseWindow:
        return look("Close Window", "CmdOrCtrl+W");
    case StandardItem::Quit:
        return look(platform::trimmed("Quit " + appName), "CmdOrCtrl+Q");
    case StandardItem::About:
        return look(platform::trimmed("About " + appName));
    case StandardItem::Services:
        return look("Services");
    case StandardItem::BringAllToFront:
        return look("Bring All to Front");
    case StandardItem::Separator:
    case StandardItem::None:
        break;
    }
    return look("");
}

std::atomic<std::uint64_t> nextTag{1};

} // namespace

std::string_view menuKindName(MenuKind kind) {
    for (const auto& [k, name] : kKindNames)
        if (k == kind) return name;
    return "MenuItem";
}

std::optional<MenuKind> menuKindNamed(std::string_view name) {
    for (const auto& [kind, text] : kKindNames)
        if (text == name) return kind;
    return std::nullopt;
}

std::optional<StandardItem> predefinedNamed(std::string_view name) {
    for (const auto& [text, item] : kPredefinedNames)
        if (text == name) return item;
    return std::nullopt;
}

// ---- channels --------------------------------------------------------------

// Menu object id -> the page channel given when the object was made. Its own
// lock is held only while an entry is looked up or changed; channels are
// released outside it, since releasing the last copy sends the end record.
class ChannelMap {
public:
    void set(const std::string& id, std::uint64_t tag, bridge::StreamChannel channel) {
        std::optional<Entry> old;
        {
            std::lock_guard lock(mutex_);
            if (auto it = entries_.find(id); it != entries_.end()) {
                old.emplace(std::move(it->second));
                entries_.erase(it);
            }
            entries_.emplace(id, Entry{tag, std::move(channel)});
        }
    }
    // Only the object that registered the entry removes it.
    void forget(const std::string& id, std::uint64_t tag) {
        std::optional<Entry> old;
        {
            std::lock_guard lock(mutex_);
            auto it = entries_.find(id);
            if (it == entries_.end() || it->second.tag != tag) return;
            old.emplace(std::move(it->second));
            entries_.erase(it);
        }
    }
    std::optional<bridge::StreamChannel> find(const std::string& id) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) return std::nullopt;
        return it->second.channel;
    }
    void clear() {
        std::map<std::string, Entry> old;
        std::lock_guard lock(mutex_);
        old.swap(entries_);
    }

private:
    struct Entry {
        std::uint64_t tag;
        bridge::StreamChannel channel;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

// ---- nodes -----------------------------------------------------------------

namespace {
std::string idOrTag(std::optional<std::string> id, std::uint64_t tag) {
    if (id && !id->empty()) return std::move(*id);
    return std::to_string(tag);
}
} // namespace

MenuNode::MenuNode(MenuKind k, std::optional<std::string> givenId)
    : kind(k), tag(nextTag++), id(idOrTag(std::move(givenId), tag)) {}

MenuNode::~MenuNode() {
    if (auto channels = channels_.lock()) channels->forget(id, tag);
    // A long chain of submenus is released without recursion.
    std::vector<std::shared_ptr<MenuNode>> pending = std::move(children);
    while (!pending.empty()) {
        auto node = std::move(pending.back());
        pending.pop_back();
        if (node.use_count() == 1) {
            for (auto& child : node->children)
                pending.push_back(std::move(child));
            node->children.clear();
        }
    }
}

namespace {

// Whether `target` is `root` or inside it.
bool reaches(const MenuNode& root, const MenuNode& target) {
    std::vector<const MenuNode*> stack{&root};
    std::set<const MenuNode*> seen;
    while (!stack.empty()) {
        const MenuNode* node = stack.back();
        stack.pop_back();
        if (node == &target) return true;
        if (!seen.insert(node).second) continue;
        for (const auto& child : node->children)
            stack.push_back(child.get());
    }
    return false;
}

struct RenderState {
    std::size_t items = 0;
    std::map<std::uint64_t, std::weak_ptr<MenuNode>> checks;
    const MenuNode* about = nullptr;
};

platform::MenuItemModel renderItem(const std::shared_ptr<MenuNode>& node, std::size_t depth,
                                   RenderState& state) {
    platform::MenuItemModel item;
    item.id = node->id;
    item.tag = node->tag;
    item.label = platform::withoutMnemonic(node->text);
    item.enabled = node->enabled;
    switch (node->kind) {
    case MenuKind::Menu:
    case MenuKind::Submenu:
        item.isSubmenu = true;
        if (depth >= kMaxMenuDepth) break;
        for (const auto& child : node->children) {
            if (state.items >= kMaxRenderedItems) break;
            ++state.items;
            item.children.push_back(renderItem(child, depth + 1, state));
        }
        break;
    case MenuKind::MenuItem:
        item.accelerator = node->accelerator;
        break;
    case MenuKind::Check:
        item.accelerator = node->accelerator;
        item.checkable = true;
        item.checked = node->checked;
        state.checks[node->tag] = node;
        break;
    case MenuKind::Icon:
        item.accelerator = node->accelerator;
        item.icon = node->icon;
        break;
    case MenuKind::Predefined:
        item.standard = node->predefined;
        item.accelerator = node->accelerator;
        if (node->predefined == StandardItem::About && node->about && !state.about)
            state.about = node.get();
        break;
    }
    return item;
}

// The nearest position in device pixels.
std::int32_t toPixel(double value) {
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(std::round(value), lo, hi));
}

} // namespace

// ---- the family ------------------------------------------------------------

MenuFamily::MenuFamily(bridge::Host& host, bridge::Resources& resources, MenuShell shell)
    : host_(host), resources_(resources), shell_(std::move(shell)),
      channels_(std::make_shared<ChannelMap>()) {}

std::shared_ptr<MenuFamily> MenuFamily::create(bridge::Host& host, bridge::Resources& resources,
                                               MenuShell shell) {
    return std::shared_ptr<MenuFamily>(new MenuFamily(host, resources, std::move(shell)));
}

std::shared_ptr<MenuNode> MenuFamily::makeNode(MenuKind kind, std::optional<std::string> id) {
    return std::make_shared<MenuNode>(kind, std::move(id));
}

void MenuFamily::listen(const std::shared_ptr<MenuNode>& node, bridge::StreamChannel channel) {
    node->channels_ = channels_;
    channels_->set(node->id, node->tag, std::move(channel));
}

std::shared_ptr<MenuNode> MenuFamily::predefinedNode(StandardItem item,
                                                     std::optional<std::string> text,
                                                     std::optional<AboutMetadata> about) {
    auto node = makeNode(MenuKind::Predefined, std::nullopt);
    node->predefined = item;
    std::string name = shell_.appName;
    if (item == StandardItem::About && about && about->name) name = *about->name;
    auto look = predefinedLook(item, name);
    node->text = text ? std::move(*text) : std::move(look.label);
    node->accelerator = std::move(look.accelerator);
    if (item == StandardItem::About) node->about = std::move(about);
    return node;
}

void MenuFamily::activated(const std::string& id) {
    if (auto channel = channels_->find(id)) channel->send(json(id));
}

void MenuFamily::clear() {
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

platform::MenuBarModel MenuFamily::render(const std::shared_ptr<MenuNode>& root) {
    RenderState state;
    platform::MenuBarModel bar;
    {
        std::lock_guard lock(mutex_);
        for (const auto& child : root->children) {
            if (state.items >= kMaxRenderedItems) break;
            ++state.items;
            bar.menus.push_back(renderItem(child, 1, state));
        }
        bar.aboutName = shell_.appName;
        if (state.about) {
            if (state.about->about->name) bar.aboutName = *state.about->about->name;
            bar.aboutComments = state.about->about->comments.value_or("");
        }
    }
    std::weak_ptr<MenuFamily> weak = weak_from_this();
    bar.activated = [weak](const std::string& id) {
        if (auto self = weak.lock(); self && self->shell_.menuActivated)
            self->shell_.menuActivated(id);
    };
    bar.checkToggled = [weak, checks = std::move(state.checks)](std::uint64_t tag, bool on) {
        if (auto self = weak.lock()) self->checkToggled(checks, tag, on);
    };
    bar.quit = [weak] {
        if (auto self = weak.lock()) self->host_.exit(0);
    };
    return bar;
}

void MenuFamily::checkToggled(const std::map<std::uint64_t, std::weak_ptr<MenuNode>>& checks,
                              std::uint64_t tag, bool checked) {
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
    host_.runOnMainThread([weak, weakNode] {
        auto self = weak.lock();
        auto changed = weakNode.lock();
        if (self && changed) self->refresh(*changed);
    });
}

std::shared_ptr<MenuNode> MenuFamily::adopt(const platform::MenuBarModel& model) {
    AboutMetadata about{model.aboutName, model.aboutComments};
    std::function<std::shared_ptr<MenuNode>(const platform::MenuItemModel&, std::size_t)> item =
        [&](const platform::MenuItemModel& source, std::size_t depth) {
            std::shared_ptr<MenuNode> node;
            if (source.standard != StandardItem::None) {
                node = predefinedNode(source.standard, source.label,
                                      source.standard == StandardItem::About
                                          ? std::optional<AboutMetadata>(about)
                                          : std::nullopt);
                node->accelerator = source.accelerator;
            } else if (source.isSubmenu || !source.children.empty()) {
                node = makeNode(MenuKind::Submenu, source.id);
                if (depth < kMaxMenuDepth)
                    for (const auto& child : source.children)
                        node->children.push_back(item(child, depth + 1));
            } else {
                node = makeNode(source.checkable ? MenuKind::Check
                                : source.icon    ? MenuKind::Icon
                                                 : MenuKind::MenuItem,
                                source.id);
                node->accelerator = source.accelerator;
                node->checked = source.checked;
                node->icon = source.icon;
            }
            if (source.standard == StandardItem::None) node->text = source.label;
            node->enabled = source.enabled;
            return node;
        };
    auto root = makeNode(MenuKind::Menu, std::nullopt);
    for (const auto& menu : model.menus)
        root->children.push_back(item(menu, 1));
    return root;
}

std::shared_ptr<MenuNode> MenuFamily::defaultMenu() {
    auto submenu = [this](std::string text, std::vector<std::shared_ptr<MenuNode>> children) {
        auto node = makeNode(MenuKind::Submenu, std::nullopt);
        node->text = std::move(text);
        node->children = std::move(children);
        return node;
    };
    auto standard = [this](StandardItem item) {
        return predefinedNode(item, std::nullopt, std::nullopt);
    };
    auto separator = [&] { return standard(StandardItem::Separator); };
    auto root = makeNode(MenuKind::Menu, std::nullopt);
    root->children = {
        submenu(shell_.appName,
                {standard(StandardItem::About), separator(), standard(StandardItem::Services),
                 separator(), standard(StandardItem::Hide), standard(StandardItem::HideOthers),
                 standard(StandardItem::ShowAll), separator(), standard(StandardItem::Quit)}),
        submenu("File", {standard(StandardItem::CloseWindow)}),
        submenu("Edit", {standard(StandardItem::Undo), standard(StandardItem::Redo), separator(),
                         standard(StandardItem::Cut), standard(StandardItem::Copy),
                         standard(StandardItem::Paste), standard(StandardItem::SelectAll)}),
        submenu("View", {standard(StandardItem::Fullscreen)}),
        submenu("Window", {standard(StandardItem::Minimize), standard(StandardItem::Zoom),
                           separator(), standard(StandardItem::CloseWindow)}),
    };
    return root;
}

void MenuFamily::installAppMenu(const std::shared_ptr<MenuNode>& root) {
    auto model = std::make_shared<platform::MenuBarModel>(render(root));
    {
        std::lock_guard lock(mutex_);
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
        menus = windowMenus_;
    }
    for (const auto& [label, root] : menus) {
        platform::Window* window = host_.window(label);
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

// ---- serving a call --------------------------------------------------------

struct MenuFamily::Call {
    MenuFamily& family;
    const bridge::Invocation& call;
    bridge::Args args;
    std::shared_ptr<bridge::ResourceTable> table;

    std::unexpected<Error> argError(std::string_view key, std::string_view reason) const {
        return fail(bridge::argumentError(call.command, key, reason));
    }

    json pair(const std::shared_ptr<MenuNode>& node) const {
        return json::array({table->add(node), node->id});
    }
    json triple(const std::shared_ptr<MenuNode>& node) const {
        return json::array({table->add(node), node->id, menuKindName(node->kind)});
    }

    static Result<platform::Accelerator> readAccelerator(const std::string& text) {
        auto parsed = platform::parseAccelerator(text);
        if (!parsed)
            return fail(fmt::format("menu error: invalid accelerator `{}`: {}", text,
                                    parsed.error().message));
        return parsed;
    }

    static Result<MenuKind> readKind(const json& value) {
        auto text = bridge::convert::string(value);
        if (!text) return std::unexpected(text.error());
        auto kind = menuKindNamed(*text);
        if (!kind)
            return fail(fmt::format("unknown variant `{}`, expected one of `Menu`, `MenuItem`, "
                                    "`Predefined`, `Submenu`, `Check`, `Icon`",
                                    *text));
        return *kind;
    }

    Result<std::shared_ptr<MenuNode>> lookup(bridge::ResourceId rid,
                                             std::optional<MenuKind> kind) const {
        auto node = table->get<MenuNode>(rid);
        if (!node) return std::unexpected(node.error());
        if (kind && (*node)->kind != *kind) return fail(bridge::invalidResourceId(rid));
        return node;
    }

    // The object named by "rid" and, unless the command implies it, "kind".
    Result<std::shared_ptr<MenuNode>> object(std::optional<MenuKind> implied) const {
        auto rid = args.u32("rid");
        if (!rid) return std::unexpected(rid.error());
        if (implied) return lookup(*rid, implied);
        auto kind = args.custom<MenuKind>("kind", readKind);
        if (!kind) return std::unexpected(kind.error());
        return lookup(*rid, *kind);
    }

    // [rid, kind] of an existing object.
    Result<std::shared_ptr<MenuNode>> existing(const json& value, std::string_view key) const {
        if (!value.is_array() || value.size() != 2)
            return argError(key, fmt::format("invalid type: {}, expected a [rid, kind] pair",
                                             describeJson(value)));
        auto rid = bridge::convert::u32(value[0]);
        if (!rid) return argError(key, rid.error().message);
        auto kind = readKind(value[1]);
        if (!kind) return argError(key, kind.error().message);
        return lookup(*rid, *kind);
    }

    template <class T>
    Result<std::optional<T>> field(const json& options, const char* name,
                                   Result<T> (*read)(const json&), std::string_view key) const {
        if (!options.is_object()) return std::optional<T>{};
        auto it = options.find(name);
        if (it == options.end() || it->is_null()) return std::optional<T>{};
        auto value = read(*it);
        if (!value)
            return argError(key, fmt::format("field `{}`: {}", name, value.error().message));
        return std::optional<T>(std::move(*value));
    }

    Result<std::optional<platform::RgbaImage>> icon(const json& value, std::string_view key) const {
        if (value.is_null()) return std::optional<platform::RgbaImage>{};
        if (value.is_number()) {
            auto rid = bridge::convert::u32(value);
            if (!rid) return argError(key, rid.error().message);
            auto image = table->get<ImageResource>(*rid);
            if (!image) return std::unexpected(image.error());
            return std::optional<platform::RgbaImage>((*image)->image());
        }
        if (value.is_string()) return fail(std::string(kImageDecodingUnsupported));
        if (!value.is_object())
            return argError(
                key, fmt::format("invalid type: {}, expected an image", describeJson(value)));
        auto rgba = value.find("rgba");
        if (rgba == value.end()) return argError(key, "missing field `rgba`");
        auto bytes = bridge::convert::bytes(*rgba);
        if (!bytes) return argError(key, bytes.error().message);
        std::uint32_t size[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const char* name = i == 0 ? "width" : "height";
            auto it = value.find(name);
            if (it == value.end()) return argError(key, fmt::format("missing field `{}`", name));
            auto number = bridge::convert::u32(*it);
            if (!number) return argError(key, number.error().message);
            size[i] = *number;
        }
        auto image = makeRgbaImage(std::move(*bytes), size[0], size[1]);
        if (!image) return std::unexpected(image.error());
        return std::optional<platform::RgbaImage>(std::move(*image));
    }

    Result<std::pair<StandardItem, std::optional<AboutMetadata>>>
    predefined(const json& options, std::string_view key) const {
        auto it = options.is_object() ? options.find("item") : options.end();
        if (!options.is_object() || it == options.end())
            return argError(key, "missing field `item`");
        const json& item = *it;
        if (item.is_string()) {
            const auto& name = item.get_ref<const std::string&>();
            auto standard = predefinedNamed(name);
            if (!standard) return argError(key, fmt::format("unknown predefined item `{}`", name));
            return std::pair{*standard, std::optional<AboutMetadata>{}};
        }
        if (item.is_object() && item.size() == 1 && item.contains("About")) {
            const json& metadata = item["About"];
            AboutMetadata about;
            auto name = field<std::string>(metadata, "name", bridge::convert::string, key);
            if (!name) return std::unexpected(name.error());
            auto comments = field<std::string>(metadata, "comments", bridge::convert::string, key);
            if (!comments) return std::unexpected(comments.error());
            about.name = *name;
            about.comments = *comments;
            return std::pair{StandardItem::About, std::optional<AboutMetadata>(about)};
        }
        return argError(key, fmt::format("invalid predefined item: {}", describeJson(item)));
    }

    // Adding `child` to `parent` must keep the menus a tree of submenus
    // without loops, and a menu bar is never an item.
    static Result<void> admissible(const MenuNode& parent, const MenuNode& child) {
        if (child.kind == MenuKind::Menu)
            return fail("menu error: a Menu cannot be an item of another menu; use a Submenu");
        if (reaches(child, parent)) return fail("menu error: a submenu cannot contain itself");
        return ok();
    }

    // One child: [rid, kind] of an existing object or the options of a new one.
    Result<std::shared_ptr<MenuNode>> child(const json& value, std::string_view key,
                                            std::size_t depth) const {
        if (value.is_array()) return existing(value, key);
        if (!value.is_object())
            return argError(
                key, fmt::format("invalid type: {}, expected a menu item", describeJson(value)));
        MenuKind kind = value.contains("item")      ? MenuKind::Predefined
                        : value.contains("items")   ? MenuKind::Submenu
                        : value.contains("checked") ? MenuKind::Check
                        : value.contains("icon")    ? MenuKind::Icon
                                                    : MenuKind::MenuItem;
        if (auto named = value.find("kind"); named != value.end()) {
            auto given = readKind(*named);
            if (!given)
                return argError(key, fmt::format("field `kind`: {}", given.error().message));
            kind = *given;
        }
        std::optional<bridge::StreamChannel> handler;
        if (auto h = value.find("handler"); h != value.end() && !h->is_null()) {
            auto id = bridge::convert::channelId(*h);
            if (!id) return argError(key, fmt::format("field `handler`: {}", id.error().message));
            handler.emplace(*id, call.webviewLabel, *call.host, call.channelQueue);
        }
        return build(kind, value, key, depth, std::move(handler));
    }

    // Children as a list, or a single child.
    Result<std::vector<std::shared_ptr<MenuNode>>> children(const json& value, std::string_view key,
                                                            std::size_t depth) const {
        std::vector<std::shared_ptr<MenuNode>> out;
        const bool single = value.is_object() || (value.is_array() && value.size() == 2 &&
                                                  value[0].is_number() && value[1].is_string());
        if (single) {
            auto node = child(value, key, depth);
            if (!node) return std::unexpected(node.error());
            out.push_back(std::move(*node));
            return out;
        }
        if (!value.is_array())
            return argError(key, fmt::format("invalid type: {}, expected a sequence of menu items",
                                             describeJson(value)));
        for (const auto& item : value) {
            auto node = child(item, key, depth);
            if (!node) return std::unexpected(node.error());
            out.push_back(std::move(*node));
        }
        return out;
    }

    Result<std::shared_ptr<MenuNode>> build(MenuKind kind, const json& options,
                                            std::string_view key, std::size_t depth,
                                            std::optional<bridge::StreamChannel> handler) const {
        if (depth > kMaxMenuDepth)
            return fail(fmt::format("menu error: items are nested more than {} levels deep",
                                    kMaxMenuDepth));
        if (!options.is_null() && !options.is_object())
            return argError(key,
                            fmt::format("invalid type: {}, expected a map", describeJson(options)));
        auto id = field<std::string>(options, "id", bridge::convert::string, key);
        if (!id) return std::unexpected(id.error());
        auto text = field<std::string>(options, "text", bridge::convert::string, key);
        if (!text) return std::unexpected(text.error());
        auto enabled = field<bool>(options, "enabled", bridge::convert::boolean, key);
        if (!enabled) return std::unexpected(enabled.error());

        std::shared_ptr<MenuNode> node;
        if (kind == MenuKind::Predefined) {
            auto item = predefined(options, key);
            if (!item) return std::unexpected(item.error());
            node = family.predefinedNode(item->first, *text, std::move(item->second));
        } else {
            node = family.makeNode(kind, *id);
            node->text = text->value_or("");
        }
        node->enabled = enabled->value_or(true);

        if (takesAccelerator(kind)) {
            auto accelerator =
                field<std::string>(options, "accelerator", bridge::convert::string, key);
            if (!accelerator) return std::unexpected(accelerator.error());
            if (*accelerator) {
                auto parsed = readAccelerator(**accelerator);
                if (!parsed) return std::unexpected(parsed.error());
                node->accelerator = std::move(*parsed);
            }
        }
        if (kind == MenuKind::Check) {
            auto checked = field<bool>(options, "checked", bridge::convert::boolean, key);
            if (!checked) return std::unexpected(checked.error());
            node->checked = checked->value_or(false);
        }
        if (kind == MenuKind::Icon && options.is_object() && options.contains("icon")) {
            auto image = icon(options["icon"], key);
            if (!image) return std::unexpected(image.error());
            node->icon = std::move(*image);
        }
        if (isContainer(kind) && options.is_object()) {
            if (auto items = options.find("items"); items != options.end() && !items->is_null()) {
                auto list = children(*items, key, depth + 1);
                if (!list) return std::unexpected(list.error());
                for (const auto& c : *list)
                    if (auto fits = admissible(*node, *c); !fits)
                        return std::unexpected(fits.error());
                node->children = std::move(*list);
            }
        }
        if (handler) family.listen(node, std::move(*handler));
        return node;
    }

    // The window named by "window" (absent, null or empty: the caller's).
    Result<platform::Window*> window() const {
        auto label = args.optString("window");
        if (!label) return std::unexpected(label.error());
        std::string name = *label && !(*label)->empty() ? **label : call.windowLabel;
        platform::Window* found = family.host_.window(name);
        if (!found) return fail(fmt::format("menu error: window {} not found", name));
        return found;
    }

    // "at": {x, y} or {"Logical": {x, y}} in logical points, or
    // {"Physical": {x, y}} in device pixels; null: where the system puts it.
    Result<std::optional<platform::PixelPosition>> position(double scale) const {
        auto at = args.optAny("at");
        if (!at) return std::unexpected(at.error());
        if (!*at) return std::optional<platform::PixelPosition>{};
        const json* point = &**at;
        double factor = scale;
        if (point->is_object() && point->contains("Physical")) {
            point = &(*point)["Physical"];
            factor = 1.0;
        } else if (point->is_object() && point->contains("Logical")) {
            point = &(*point)["Logical"];
        }
        double xy[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const char* name = i == 0 ? "x" : "y";
            if (!point->is_object() || !point->contains(name))
                return argError("at", fmt::format("missing field `{}`", name));
            auto number = bridge::convert::f64((*point)[name]);
            if (!number) return argError("at", number.error().message);
            xy[i] = *number * factor;
        }
        return std::optional<platform::PixelPosition>(
            platform::PixelPosition{toPixel(xy[0]), toPixel(xy[1])});
    }
};

Result<json> MenuFamily::serve(const std::string& command, const bridge::Invocation& invocation) {
    Call call{*this, invocation, invocation.args(), resources_.webview(invocation.webviewLabel)};
    const auto& args = call.args;

    if (command == "new") {
        auto kind = args.custom<MenuKind>("kind", Call::readKind);
        if (!kind) return std::unexpected(kind.error());
        auto options = args.optAny("options");
        if (!options) return std::unexpected(options.error());
        auto handler = invocation.optChannel("handler");
        if (!handler) return std::unexpected(handler.error());
        std::lock_guard lock(mutex_);
        auto node = call.build(*kind, options->value_or(json()), "options", 0, std::move(*handler));
        if (!node) return std::unexpected(node.error());
        return call.pair(*node);
    }
    if (command == "create_default") return call.pair(defaultMenu());

    if (command == "is_checked" || command == "set_checked") {
        auto node = call.object(MenuKind::Check);
        if (!node) return std::unexpected(node.error());
        if (command == "is_checked") {
            std::lock_guard lock(mutex_);
            return (*node)->checked;
        }
        auto checked = args.boolean("checked");
        if (!checked) return std::unexpected(checked.error());
        {
            std::lock_guard lock(mutex_);
            (*node)->checked = *checked;
        }
        refresh(**node);
        return nullptr;
    }

    if (command == "set_as_app_menu") {
        auto node = call.object(MenuKind::Menu);
        if (!node) return std::unexpected(node.error());
        auto current = shell_.appMenu ? shell_.appMenu() : nullptr;
        std::shared_ptr<MenuNode> previous;
        {
            std::lock_guard lock(mutex_);
            if (current && current == appModel_) previous = appMenu_;
        }
        // A bar this family did not build (the native menu) becomes menu
        // objects, so that installing it again restores it with its ids.
        if (!previous && current) previous = adopt(*current);
        installAppMenu(*node);
        if (!previous) return nullptr;
        return call.pair(previous);
    }

    if (command == "set_as_window_menu") {
        auto node = call.object(MenuKind::Menu);
        if (!node) return std::unexpected(node.error());
        auto window = call.window();
        if (!window) return std::unexpected(window.error());
        std::shared_ptr<MenuNode> previous;
        {
            std::lock_guard lock(mutex_);
            auto& slot = windowMenus_[(*window)->label()];
            previous = std::exchange(slot, *node);
        }
        auto model = render(*node);
        (*window)->setMenuBar(&model);
        if (!previous) return nullptr;
        return call.pair(previous);
    }

    // There is no system-managed Window or Help menu on this desktop: the
    // submenu stays an ordinary submenu wherever the page placed it.
    if (command == "set_as_windows_menu_for_nsapp" || command == "set_as_help_menu_for_nsapp") {
        auto node = call.object(MenuKind::Submenu);
        if (!node) return std::unexpected(node.error());
        return nullptr;
    }

    auto found = call.object(std::nullopt);
    if (!found) return std::unexpected(found.error());
    const std::shared_ptr<MenuNode>& node = *found;
    const auto kindName = menuKindName(node->kind);

    if (command == "text" || command == "set_text" || command == "is_enabled" ||
        command == "set_enabled") {
        if (node->kind == MenuKind::Menu)
            return fail(fmt::format("menu error: a Menu has no {}",
                                    command.ends_with("text") ? "text" : "enabled state"));
        if (command == "text" || command == "is_enabled") {
            std::lock_guard lock(mutex_);
            return command == "text" ? json(node->text) : json(node->enabled);
        }
        if (command == "set_text") {
            auto text = args.string("text");
            if (!text) return std::unexpected(text.error());
            std::lock_guard lock(mutex_);
            node->text = std::move(*text);
        } else {
            auto enabled = args.boolean("enabled");
            if (!enabled) return std::unexpected(enabled.error());
            std::lock_guard lock(mutex_);
            node->enabled = *enabled;
        }
        refresh(*node);
        return nullptr;
    }

    if (command == "set_accelerator") {
        if (!takesAccelerator(node->kind))
            return fail(
                fmt::format("menu error: a {} item has no accelerator of its own", kindName));
        auto text = args.optString("accelerator");
        if (!text) return std::unexpected(text.error());
        std::optional<platform::Accelerator> accelerator;
        if (*text) {
            auto parsed = Call::readAccelerator(**text);
            if (!parsed) return std::unexpected(parsed.error());
            accelerator = std::move(*parsed);
        }
        {
            std::lock_guard lock(mutex_);
            node->accelerator = std::move(accelerator);
        }
        refresh(*node);
        return nullptr;
    }

    if (command == "set_icon") {
        if (node->kind != MenuKind::Icon)
            return fail(
                fmt::format("menu error: a {} item has no icon; use an Icon item", kindName));
        auto value = args.optAny("icon");
        if (!value) return std::unexpected(value.error());
        auto image = call.icon(value->value_or(json()), "icon");
        if (!image) return std::unexpected(image.error());
        {
            std::lock_guard lock(mutex_);
            node->icon = std::move(*image);
        }
        refresh(*node);
        return nullptr;
    }

    // The rest act on the items of a menu or submenu.
    if (!isContainer(node->kind))
        return fail(fmt::format("menu error: a {} item has no items", kindName));

    if (command == "append" || command == "prepend" || command == "insert") {
        auto items = args.any("items");
        if (!items) return std::unexpected(items.error());
        std::optional<std::uint64_t> position;
        if (command == "insert") {
            auto at = args.u64("position");
            if (!at) return std::unexpected(at.error());
            position = *at;
        }
        {
            std::lock_guard lock(mutex_);
            auto list = call.children(*items, "items", 1);
            if (!list) return std::unexpected(list.error());
            for (const auto& c : *list)
                if (auto fits = Call::admissible(*node, *c); !fits)
                    return std::unexpected(fits.error());
            std::size_t at = node->children.size();
            if (command == "prepend") at = 0;
            if (position) {
                if (*position > node->children.size())
                    return fail(fmt::format("menu error: position {} is past the end of a menu "
                                            "with {} items",
                                            *position, node->children.size()));
                at = static_cast<std::size_t>(*position);
            }
            node->children.insert(node->children.begin() + static_cast<std::ptrdiff_t>(at),
                                  list->begin(), list->end());
        }
        refresh(*node);
        return nullptr;
    }

    if (command == "remove") {
        auto item = args.any("item");
        if (!item) return std::unexpected(item.error());
        auto child = call.existing(*item, "item");
        if (!child) return std::unexpected(child.error());
        {
            std::lock_guard lock(mutex_);
            auto it = std::find(node->children.begin(), node->children.end(), *child);
            if (it == node->children.end()) return fail("menu error: the item is not in this menu");
            node->children.erase(it);
        }
        refresh(*node);
        return nullptr;
    }

    if (command == "remove_at") {
        auto position = args.u64("position");
        if (!position) return std::unexpected(position.error());
        std::shared_ptr<MenuNode> removed;
        {
            std::lock_guard lock(mutex_);
            if (*position >= node->children.size()) return nullptr;
            auto it = node->children.begin() + static_cast<std::ptrdiff_t>(*position);
            removed = *it;
            node->children.erase(it);
        }
        refresh(*node);
        return call.triple(removed);
    }

    if (command == "items") {
        std::vector<std::shared_ptr<MenuNode>> children;
        {
            std::lock_guard lock(mutex_);
            children = node->children;
        }
        json out = json::array();
        for (const auto& c : children)
            out.push_back(call.triple(c));
        return out;
    }

    if (command == "get") {
        auto id = args.string("id");
        if (!id) return std::unexpected(id.error());
        std::shared_ptr<MenuNode> match;
        {
            std::lock_guard lock(mutex_);
            for (const auto& c : node->children)
                if (c->id == *id) {
                    match = c;
                    break;
                }
        }
        if (!match) return nullptr;
        return call.triple(match);
    }

    // popup
    auto window = call.window();
    if (!window) return std::unexpected(window.error());
    auto at = call.position((*window)->scaleFactor());
    if (!at) return std::unexpected(at.error());
    auto model = render(node);
    (*window)->popupMenu(model, *at);
    return nullptr;
}

bridge::CommandFamily MenuFamily::family() {
    auto self = shared_from_this();
    return {"menu", bridge::servedBy(
                        {
                            "new",
                            "create_default",
                            "append",
                            "prepend",
                            "insert",
                            "remove",
                            "remove_at",
                            "items",
                            "get",
                            "popup",
                            "text",
                            "set_text",
                            "is_enabled",
                            "set_enabled",
                            "set_accelerator",
                            "is_checked",
                            "set_checked",
                            "set_icon",
                            "set_as_app_menu",
                            "set_as_window_menu",
                            "set_as_windows_menu_for_nsapp",
                            "set_as_help_menu_for_nsapp",
                        },
                        [self](bridge::Invocation& call) {
                            call.settle(self->serve(call.command, call));
                        })};
}

} // namespace pensly::commands
