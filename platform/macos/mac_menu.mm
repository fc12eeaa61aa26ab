#include "platform/macos/mac_menu.h"

#include "platform/macos/key_equivalent.h"
#include "platform/macos/menu_icon.h"
#include "platform/macos/strings.h"

#include <cstdint>
#include <vector>

using pensly::platform::MenuBarModel;
using pensly::platform::MenuItemModel;
using pensly::platform::StandardItem;

// The target of a custom item, a check item or the About item. Menu items
// hold their targets weakly, so each item keeps its own as its represented
// object.
@interface PenslyMenuAction : NSObject {
@public
    std::shared_ptr<const MenuBarModel> model;
    std::string itemId;
    std::uint64_t tag;
    bool checkable;
}
- (void)activate:(NSMenuItem*)sender;
- (void)showAbout:(NSMenuItem*)sender;
@end

@implementation PenslyMenuAction
- (void)activate:(NSMenuItem*)sender {
    if (checkable) {
        const bool checked = sender.state != NSControlStateValueOn;
        sender.state = checked ? NSControlStateValueOn : NSControlStateValueOff;
        if (model->checkToggled) model->checkToggled(tag, checked);
    }
    if (model->activated) model->activated(itemId);
}
- (void)showAbout:(NSMenuItem*)sender {
    (void)sender;
    pensly::platform::macos::showAboutPanel(model->aboutName);
}
@end

namespace pensly::platform::macos {

namespace {

// The portable mapping uses AppKit's values.
static_assert(modifier_flag::Shift == NSEventModifierFlagShift);
static_assert(modifier_flag::Control == NSEventModifierFlagControl);
static_assert(modifier_flag::Option == NSEventModifierFlagOption);
static_assert(modifier_flag::Command == NSEventModifierFlagCommand);
static_assert(u'\uF704' == NSF1FunctionKey && u'\uF700' == NSUpArrowFunctionKey);
static_assert(u'\uF728' == NSDeleteFunctionKey);

// The standard action of a standard item, sent to the first responder.
SEL standardAction(StandardItem item) {
    switch (item) {
    case StandardItem::Hide:
        return @selector(hide:);
    case StandardItem::HideOthers:
        return @selector(hideOtherApplications:);
    case StandardItem::ShowAll:
        return @selector(unhideAllApplications:);
    case StandardItem::CloseWindow:
        return @selector(performClose:);
    case StandardItem::Quit:
        return @selector(terminate:);
    case StandardItem::Undo:
        return @selector(undo:);
    case StandardItem::Redo:
        return @selector(redo:);
    case StandardItem::Cut:
        return @selector(cut:);
    case StandardItem::Copy:
        return @selector(copy:);
    case StandardItem::Paste:
        return @selector(paste:);
    case StandardItem::SelectAll:
        return @selector(selectAll:);
    case StandardItem::Minimize:
        return @selector(performMiniaturize:);
    case StandardItem::Zoom:
        return @selector(performZoom:);
    case StandardItem::Fullscreen:
        return @selector(toggleFullScreen:);
    case StandardItem::BringAllToFront:
        return @selector(arrangeInFront:);
    default:
        return nullptr;
    }
}

NSImage* menuIcon(const RgbaImage& icon) {
    if (icon.width == 0 || icon.height == 0 || icon.width > 4096 || icon.height > 4096 ||
        icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
        return nil;
    // The model's RGBA is straight (not premultiplied) alpha.
    NSBitmapImageRep* rep =
        [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                                pixelsWide:static_cast<NSInteger>(icon.width)
                                                pixelsHigh:static_cast<NSInteger>(icon.height)
                                             bitsPerSample:8
                                           samplesPerPixel:4
                                                  hasAlpha:YES
                                                  isPlanar:NO
                                            colorSpaceName:NSDeviceRGBColorSpace
                                              bitmapFormat:NSBitmapFormatAlphaNonpremultiplied
                                               bytesPerRow:static_cast<NSInteger>(icon.width * 4)
                                              bitsPerPixel:32];
    if (!rep) return nil;
    std::copy(icon.rgba.begin(), icon.rgba.end(), [rep bitmapData]);
    const IconPoints points = menuIconPoints(icon.width, icon.height);
    rep.size = NSMakeSize(points.width, points.height);
    NSImage* image = [[NSImage alloc] initWithSize:rep.size];
    [image addRepresentation:rep];
    return image;
}

void applyAccelerator(NSMenuItem* menuItem, const MenuItemModel& item) {
    if (!item.accelerator) return;
    auto key = keyEquivalent(*item.accelerator);
    if (!key) return;
    const unichar character = key->key;
    menuItem.keyEquivalent = [NSString stringWithCharacters:&character length:1];
    menuItem.keyEquivalentModifierMask = static_cast<NSEventModifierFlags>(key->modifiers);
}

NSMenu* buildMenu(NSString* title, const std::vector<MenuItemModel>& items,
                  const std::shared_ptr<const MenuBarModel>& model);

NSMenuItem* buildItem(const MenuItemModel& item, const std::shared_ptr<const MenuBarModel>& model) {
    if (item.standard == StandardItem::Separator) return (NSMenuItem*)[NSMenuItem separatorItem];
    NSString* label = toNSString(item.label);
    NSMenuItem* menuItem = [[NSMenuItem alloc] initWithTitle:label
                                                      action:nullptr
                                               keyEquivalent:@""];
    menuItem.enabled = item.enabled;
    if (item.icon)
        if (NSImage* image = menuIcon(*item.icon)) menuItem.image = image;
    if (item.isSubmenu || !item.children.empty()) {
        menuItem.submenu = buildMenu(label, item.children, model);
        return menuItem;
    }
    applyAccelerator(menuItem, item);
    if (item.standard == StandardItem::Services) {
        // AppKit fills the Services submenu from the system.
        NSMenu* services = [[NSMenu alloc] initWithTitle:label];
        menuItem.submenu = services;
        NSApp.servicesMenu = services;
        return menuItem;
    }
    if (item.standard != StandardItem::None && item.standard != StandardItem::About) {
        // Target nil: the first responder, so edit commands reach the focused
        // element of the page and window commands the key window.
        menuItem.action = standardAction(item.standard);
        return menuItem;
    }
    PenslyMenuAction* action = [PenslyMenuAction new];
    action->model = model;
    action->itemId = item.id;
    action->tag = item.tag;
    action->checkable = item.checkable;
    menuItem.representedObject = action;
    menuItem.target = action;
    if (item.standard == StandardItem::About) {
        menuItem.action = @selector(showAbout:);
    } else {
        menuItem.action = @selector(activate:);
        if (item.checkable)
            menuItem.state = item.checked ? NSControlStateValueOn : NSControlStateValueOff;
    }
    return menuItem;
}

NSMenu* buildMenu(NSString* title, const std::vector<MenuItemModel>& items,
                  const std::shared_ptr<const MenuBarModel>& model) {
    NSMenu* menu = [[NSMenu alloc] initWithTitle:title];
    // The model says what is enabled; AppKit must not decide it again.
    menu.autoenablesItems = NO;
    for (const auto& item : items)
        [menu addItem:buildItem(item, model)];
    return menu;
}

} // namespace

NSMenu* menuBarFromModel(std::shared_ptr<const MenuBarModel> model) {
    NSMenu* bar = [[NSMenu alloc] initWithTitle:@""];
    for (const auto& top : model->menus) {
        NSMenuItem* entry = buildItem(top, model);
        // A top-level custom item has nothing to drop down: give it a menu of
        // itself, so that it still shows and acts.
        if (!entry.submenu && !entry.isSeparatorItem) {
            NSMenu* single = [[NSMenu alloc] initWithTitle:entry.title];
            [single addItem:buildItem(top, model)];
            entry.action = nullptr;
            entry.submenu = single;
        }
        [bar addItem:entry];
    }
    return bar;
}

NSMenu* popupMenuFromModel(std::shared_ptr<const MenuBarModel> model) {
    return buildMenu(@"", model->menus, model);
}

void showAboutPanel(const std::string& name) {
    // Version, icon and copyright come from the application bundle.
    NSDictionary* options = @{NSAboutPanelOptionApplicationName : toNSString(name)};
    [NSApp orderFrontStandardAboutPanelWithOptions:options];
    [NSApp activateIgnoringOtherApps:YES];
}

} // namespace pensly::platform::macos
