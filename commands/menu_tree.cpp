/*
 * Implements the menu objects declared in menu_tree.h: name tables for kinds and predefined items,
 * the id-to-channel registry, node lifetime, and the conversion between node trees and
 * platform::MenuBarModel. Pages build trees from nodes, directly or through predefinedNode and
 * defaultMenuBar. renderMenuBar walks a tree into plain data, within kMaxMenuDepth and
 * kMaxRenderedItems, and collects check items by tag plus the first About item that carries
 * metadata. adoptMenuBar goes the other way and turns a model into fresh nodes. A node's
 * destructor removes its channel entry only while its tag still owns that id, and it releases its
 * children without recursion.
 */
#include "commands/menu_tree.h"

#include "platform/menu_labels.h"

#include <array>
#include <atomic>
#include <functional>
#include <set>
#include <utility>

namespace pensly::commands {

using platform::StandardItem;

namespace {

// Both lookups scan this table linearly; the strings are the names pages use for kinds.
constexpr std::array<std::pair<MenuKind, std::string_view>, 6> kKindNames{{
    {MenuKind::Menu, "Menu"},
    {MenuKind::MenuItem, "MenuItem"},
    {MenuKind::Predefined, "Predefined"},
    {MenuKind::Submenu, "Submenu"},
    {MenuKind::Check, "Check"},
    {MenuKind::Icon, "Icon"},
}};

// Two pairs of names share an item: "Maximize" and "Zoom" both give Zoom, and "Window" and
// "BringAllToFront" both give BringAllToFront. The mapping therefore has no inverse by name.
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

struct PredefinedLook {
    std::string label;
    std::optional<platform::Accelerator> accelerator;
};

// Labels and shortcuts of the standard items; Command is Control here and
// full screen keeps the system's usual F11.
PredefinedLook predefinedLook(StandardItem item, const std::string& appName) {
    // The default empty accelerator text is passed to platform::shortcut like any other, for items
    // that have no shortcut.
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
    // Separator and None fall through to an empty label with the shortcut of empty text.
    case StandardItem::Separator:
    case StandardItem::None:
        break;
    }
    return look("");
}

// Atomic, so nodes created on any thread get distinct tags; counting starts at 1, so 0 is never
// handed out.
std::atomic<std::uint64_t> nextTag{1};

// With no id, or an empty one, the tag becomes the id: tag 7 gives "7".
std::string idOrTag(std::optional<std::string> id, std::uint64_t tag) {
    if (id && !id->empty()) return std::move(*id);
    return std::to_string(tag);
}

// One state is shared by a whole rendering, so `items` counts items across the entire bar, not per
// submenu.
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
        // At the depth limit the container is still emitted as a submenu, just with no children.
        if (depth >= kMaxMenuDepth) break;
        for (const auto& child : node->children) {
            // The limit is global: once it is reached mid-walk, every later submenu renders empty.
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
        // Keyed by tag, so a Check node that appears several times gets a single entry.
        state.checks[node->tag] = node;
        break;
    case MenuKind::Icon:
        item.accelerator = node->accelerator;
        item.icon = node->icon;
        break;
    case MenuKind::Predefined:
        item.standard = node->predefined;
        item.accelerator = node->accelerator;
        // Only the first About that has metadata, in depth-first order, supplies the bar's about
        // fields.
        if (node->predefined == StandardItem::About && node->about && !state.about)
            state.about = node.get();
        break;
    }
    return item;
}

} // namespace

// All six kinds are in the table, so the fallback can only be reached by an out-of-range value.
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

void MenuChannels::listen(const std::shared_ptr<MenuChannels>& channels,
                          const std::shared_ptr<MenuNode>& node, bridge::StreamChannel channel) {
    // The node keeps a weak link so its destructor can drop the entry without keeping the registry
    // alive.
    node->channels_ = channels;
    channels->set(node->id, node->tag, std::move(channel));
}

void MenuChannels::set(const std::string& id, std::uint64_t tag, bridge::StreamChannel channel) {
    // The replaced entry is moved here so its channel is destroyed when the function returns,
    // after the lock has been released.
    std::optional<Entry> old;
    {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(id); it != entries_.end()) {
            old.emplace(std::move(it->second));
            entries_.erase(it);
        }
        // The new entry records the registering node's tag; only that node's forget can remove it.
        entries_.emplace(id, Entry{tag, std::move(channel)});
    }
}

void MenuChannels::forget(const std::string& id, std::uint64_t tag) {
    std::optional<Entry> old;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        // A different tag means another node with the same id registered later. The older node's
        // destruction then leaves the newer entry in place.
        if (it == entries_.end() || it->second.tag != tag) return;
        old.emplace(std::move(it->second));
        entries_.erase(it);
    }
}

std::optional<bridge::StreamChannel> MenuChannels::find(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    // Returns a copy of the channel, so the caller can send on it after the lock is released.
    return it->second.channel;
}

void MenuChannels::clear() {
    // Declared before the lock, so it is destroyed after the lock, and every channel is released
    // outside the mutex.
    std::map<std::string, Entry> old;
    std::lock_guard lock(mutex_);
    old.swap(entries_);
}

// ---- nodes -----------------------------------------------------------------

MenuNode::MenuNode(MenuKind k, std::optional<std::string> givenId)
    : kind(k), tag(nextTag++), id(idOrTag(std::move(givenId), tag)) {}

MenuNode::~MenuNode() {
    if (auto channels = channels_.lock()) channels->forget(id, tag);
    // A long chain of submenus is released without recursion.
    std::vector<std::shared_ptr<MenuNode>> pending = std::move(children);
    while (!pending.empty()) {
        auto node = std::move(pending.back());
        pending.pop_back();
        // A use count of 1 means `pending` holds the last reference. The node's children are taken
        // over so they are freed by this loop instead of by nested destructors. Children still
        // shared elsewhere only lose one reference.
        if (node.use_count() == 1) {
            for (auto& child : node->children)
                pending.push_back(std::move(child));
            node->children.clear();
        }
    }
}

// Iterative depth-first search. The `seen` set visits shared nodes once and lets the walk finish
// even on a cycle.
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

// ---- building and rendering --------------------------------------------------

std::shared_ptr<MenuNode> predefinedNode(StandardItem item, std::optional<std::string> text,
                                         std::optional<AboutMetadata> about,
                                         const std::string& appName) {
    // No id is given, so the node's id is its tag.
    auto node = std::make_shared<MenuNode>(MenuKind::Predefined, std::nullopt);
    node->predefined = item;
    std::string name = appName;
    // For About, a name in the metadata replaces the app name: a name "Notes" gives the label
    // "About Notes".
    if (item == StandardItem::About && about && about->name) name = *about->name;
    auto look = predefinedLook(item, name);
    // Given text overrides the standard label; the standard shortcut is kept either way.
    node->text = text ? std::move(*text) : std::move(look.label);
    node->accelerator = std::move(look.accelerator);
    // Metadata is stored only on About items; for other items it is dropped.
    if (item == StandardItem::About) node->about = std::move(about);
    return node;
}

// The root itself is not rendered; its children become the top-level menus at depth 1.
MenuRendering renderMenuBar(const MenuNode& root, const std::string& appName) {
    RenderState state;
    platform::MenuBarModel bar;
    for (const auto& child : root.children) {
        if (state.items >= kMaxRenderedItems) break;
        ++state.items;
        bar.menus.push_back(renderItem(child, 1, state));
    }
    // With no About metadata found, the bar shows the app name and leaves aboutComments at the
    // model's default.
    bar.aboutName = appName;
    if (state.about) {
        if (state.about->about->name) bar.aboutName = *state.about->about->name;
        bar.aboutComments = state.about->about->comments.value_or("");
    }
    return {std::move(bar), std::move(state.checks)};
}

std::shared_ptr<MenuNode> adoptMenuBar(const platform::MenuBarModel& model,
                                       const std::string& appName) {
    // Built once from the model's about fields and copied into every adopted About item.
    AboutMetadata about{model.aboutName, model.aboutComments};
    std::function<std::shared_ptr<MenuNode>(const platform::MenuItemModel&, std::size_t)> item =
        [&](const platform::MenuItemModel& source, std::size_t depth) {
            std::shared_ptr<MenuNode> node;
            // Standard items take the model's label as explicit text. The shortcut set by
            // predefinedNode is then replaced with the model's.
            if (source.standard != StandardItem::None) {
                node = predefinedNode(source.standard, source.label,
                                      source.standard == StandardItem::About
                                          ? std::optional<AboutMetadata>(about)
                                          : std::nullopt,
                                      appName);
                node->accelerator = source.accelerator;
            } else if (source.isSubmenu || !source.children.empty()) {
                node = std::make_shared<MenuNode>(MenuKind::Submenu, source.id);
                // Past the depth limit the adopted submenu stays empty.
                if (depth < kMaxMenuDepth)
                    for (const auto& child : source.children)
                        node->children.push_back(item(child, depth + 1));
            } else {
                // Checkable wins over icon: an item with both becomes Check, and its icon is still
                // copied.
                node = std::make_shared<MenuNode>(source.checkable ? MenuKind::Check
                                                  : source.icon    ? MenuKind::Icon
                                                                   : MenuKind::MenuItem,
                                                  source.id);
                node->accelerator = source.accelerator;
                node->checked = source.checked;
                node->icon = source.icon;
            }
            // Standard items already got their label through the text argument above.
            if (source.standard == StandardItem::None) node->text = source.label;
            node->enabled = source.enabled;
            return node;
        };
    // A Menu root wraps the top-level menus, mirroring renderMenuBar, which skips the root.
    auto root = std::make_shared<MenuNode>(MenuKind::Menu, std::nullopt);
    for (const auto& menu : model.menus)
        root->children.push_back(item(menu, 1));
    return root;
}

std::shared_ptr<MenuNode> defaultMenuBar(const std::string& appName) {
    auto submenu = [](std::string text, std::vector<std::shared_ptr<MenuNode>> children) {
        auto node = std::make_shared<MenuNode>(MenuKind::Submenu, std::nullopt);
        node->text = std::move(text);
        node->children = std::move(children);
        return node;
    };
    auto standard = [&appName](StandardItem item) {
        return predefinedNode(item, std::nullopt, std::nullopt, appName);
    };
    // Each call makes a new node, so no separator is shared between positions.
    auto separator = [&] { return standard(StandardItem::Separator); };
    auto root = std::make_shared<MenuNode>(MenuKind::Menu, std::nullopt);
    // File and Window each get their own CloseWindow node; the two are distinct objects with
    // distinct tags.
    root->children = {
        submenu(appName,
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

} // namespace pensly::commands
