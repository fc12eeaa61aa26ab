// The menu family: objects of each kind in the caller's resource table, kind
// checks, item lists, the application and window menu bars (the native menu
// handed to the page and installed again), channels of page-built items,
// renderings that follow changes, popups and the limits of a rendering.
#include "commands/menu_family.h"

#include "app/menu_setup.h"
#include "bridge/channel.h"
#include "commands/image_family.h"
#include "tests/unit/bridge/fake_host.h"

#include <gtest/gtest.h>

#include <map>

namespace pensly::commands {
namespace {

using nlohmann::json;
using platform::MenuBarModel;
using platform::MenuItemModel;
using platform::StandardItem;

// The family as the application wires it, over a shell whose menu bar
// starts as the product's native menu.
struct Fixture {
    bridge::testing::FakeHost host;
    std::uint32_t nextRid = 1000;
    // Members are initialized in declaration order, so nextRid is set before resources can call
    // the generator. Ids start at 1000.
    bridge::Resources resources{[this] { return nextRid++; }};
    // The application menu bar starts as the product's native menu built for "Pensly".
    std::shared_ptr<MenuBarModel> appMenu =
        std::make_shared<MenuBarModel>(app::buildNativeMenu("Pensly"));
    // Counts calls to the shell's install callback, which replaces appMenu.
    int appMenuInstalls = 0;
    std::vector<std::string> activations;
    std::shared_ptr<MenuFamily> family;
    bridge::CommandHandler handler;
    // A single channel queue shared by every call, so channel messages from different calls
    // collect in one place.
    std::shared_ptr<bridge::ChannelDataQueue> queue = std::make_shared<bridge::ChannelDataQueue>();

    // Two windows on a display of scale 2; main-thread work waits for a turn
    // of the loop.
    Fixture() {
        host.addWindow("aux");
        host.windowNamed("main").scale = 2.0;
        host.windowNamed("aux").scale = 2.0;
        host.deferMainThread(true);
        // The activation callback uses family, which is assigned only after create returns. It
        // runs only on later activations, by which time family is set.
        MenuShell shell{[this] { return appMenu; },
                        [this](std::shared_ptr<MenuBarModel> menu) {
                            appMenu = std::move(menu);
                            ++appMenuInstalls;
                        },
                        [this](const std::string& id) {
                            activations.push_back(id);
                            family->activated(id);
                        },
                        "Pensly"};
        family = MenuFamily::create(host, resources, std::move(shell));
        handler = bridge::handlerOf(family->family());
    }

    // "ok <json>" or "error <json>".
    std::string text(const std::string& command, json args, const std::string& caller = "main") {
        // The reply is captured by reference, so the responder must be called during the handler
        // or runTasks, before text returns.
        std::optional<bridge::Reply> reply;
        bridge::Invocation call;
        call.request.command = "plugin:menu|" + command;
        call.request.body = bridge::Body(std::move(args));
        call.command = command;
        call.windowLabel = caller;
        call.webviewLabel = caller;
        call.host = &host;
        call.channelQueue = queue;
        call.responder = std::make_shared<bridge::Responder>(
            [&reply](bridge::Reply r) { reply = std::move(r); });
        // Every command sent through this helper is expected to be in the table; commands outside
        // it are tested by calling the handler directly.
        EXPECT_TRUE(handler(command, call)) << command;
        host.runTasks();
        if (!reply) return "none";
        return (reply->kind == bridge::Reply::Kind::Error ? "error " : "ok ") + reply->json;
    }
    json ok(const std::string& command, json args, const std::string& caller = "main") {
        auto out = text(command, std::move(args), caller);
        EXPECT_TRUE(out.starts_with("ok ")) << command << ": " << out;
        // Returns JSON null when the reply was not ok, after EXPECT has already recorded the
        // failure.
        return out.starts_with("ok ") ? json::parse(out.substr(3)) : json();
    }
    std::string error(const std::string& command, json args) {
        auto out = text(command, std::move(args));
        EXPECT_TRUE(out.starts_with("error ")) << command << ": " << out;
        // Unwraps the JSON string of an error reply. If the reply was not an error, the raw text
        // is returned.
        return out.starts_with("error ") ? json::parse(out.substr(6)).get<std::string>() : out;
    }
    // [rid, id] of a new object.
    json make(const std::string& kind, json options = nullptr, json extra = json::object()) {
        // kind and options overwrite any entries of the same names in extra, while other keys such
        // as handler pass through.
        extra["kind"] = kind;
        extra["options"] = std::move(options);
        return ok("new", std::move(extra));
    }
    json target(const json& pair, const std::string& kind) {
        // Builds the rid and kind arguments most commands take, from a [rid, id] pair.
        return {{"rid", pair[0]}, {"kind", kind}};
    }
};

// A menu bar as indented lines: what a user would see, and what the
// activations are bound to.
void describe(const std::vector<MenuItemModel>& items, int depth, std::string& out) {
    // Display names for the standard items, used inside angle brackets.
    static const std::map<StandardItem, std::string> names{
        {StandardItem::About, "about"},
        {StandardItem::Services, "services"},
        {StandardItem::Hide, "hide"},
        {StandardItem::HideOthers, "hide-others"},
        {StandardItem::ShowAll, "show-all"},
        {StandardItem::CloseWindow, "close-window"},
        {StandardItem::Quit, "quit"},
        {StandardItem::Undo, "undo"},
        {StandardItem::Redo, "redo"},
        {StandardItem::Cut, "cut"},
        {StandardItem::Copy, "copy"},
        {StandardItem::Paste, "paste"},
        {StandardItem::SelectAll, "select-all"},
        {StandardItem::Minimize, "minimize"},
        {StandardItem::Zoom, "zoom"},
        {StandardItem::Fullscreen, "fullscreen"},
        {StandardItem::BringAllToFront, "front"}};
    for (const auto& item : items) {
        // Each level of depth indents by two spaces.
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
        if (item.standard == StandardItem::Separator) {
            out += "---\n";
            continue;
        }
        out += item.label;
        // A standard item shows its name, a plain item shows its id after "#", and a submenu shows
        // neither. A rendered line looks like "Wrap #wrap [F2] (x)".
        if (item.standard != StandardItem::None)
            out += " <" + names.at(item.standard) + ">";
        else if (!item.isSubmenu)
            out += " #" + item.id;
        if (item.accelerator) out += " [" + item.accelerator->text() + "]";
        if (!item.enabled) out += " (disabled)";
        if (item.checkable) out += item.checked ? " (x)" : " ( )";
        if (item.icon) out += " (icon)";
        out += '\n';
        describe(item.children, depth + 1, out);
    }
}

std::string describe(const MenuBarModel& bar) {
    std::string out;
    describe(bar.menus, 0, out);
    return out;
}

TEST(MenuFamily, ARidOfAnotherKindIsInvalid) {
    Fixture f;
    std::map<std::string, json> made{
        {"Menu", f.make("Menu")},
        {"Submenu", f.make("Submenu", {{"text", "S"}})},
        {"MenuItem", f.make("MenuItem", {{"text", "I"}})},
        {"Check", f.make("Check", {{"text", "C"}})},
        {"Icon", f.make("Icon", {{"text", "P"}})},
        {"Predefined", f.make("Predefined", {{"item", "Copy"}})},
    };
    // An image held in the same table gives an id that belongs to no menu object.
    auto image =
        f.resources.webview("main")
            ->add(std::make_shared<ImageResource>(platform::RgbaImage{1, 1, {0, 0, 0, 255}}))
            .value();
    const auto invalid = [](const json& rid) {
        return "The resource id " + rid.dump() + " is invalid.";
    };

    // Commands that name the kind: every rid given with another kind.
    const std::vector<std::pair<std::string, json>> withKind{
        {"text", json::object()},
        {"set_text", {{"text", "x"}}},
        {"is_enabled", json::object()},
        {"set_enabled", {{"enabled", false}}},
        {"set_accelerator", {{"accelerator", nullptr}}},
        {"set_icon", {{"icon", nullptr}}},
        {"append", {{"items", json::array()}}},
        {"prepend", {{"items", json::array()}}},
        {"insert", {{"items", json::array()}, {"position", 0}}},
        {"remove", {{"item", made["MenuItem"]}}},
        {"remove_at", {{"position", 0}}},
        {"items", json::object()},
        {"get", {{"id", "x"}}},
        {"popup", {{"window", nullptr}, {"at", nullptr}}},
    };
    // 14 commands x 6 kinds x 5 wrong kinds = 420 checks. Each one must name the id as invalid
    // rather than acting on the object.
    for (const auto& [command, extra] : withKind)
        for (const auto& [kind, pair] : made)
            for (const auto& [otherKind, _] : made) {
                if (otherKind == kind) continue;
                json args = extra;
                args["rid"] = pair[0];
                args["kind"] = otherKind;
                EXPECT_EQ(f.error(command, args), invalid(pair[0]))
                    << command << " " << kind << " as " << otherKind;
            }

    // Commands whose kind is implied.
    const std::vector<std::pair<std::string, std::string>> implied{
        {"is_checked", "Check"},
        {"set_checked", "Check"},
        {"set_as_app_menu", "Menu"},
        {"set_as_window_menu", "Menu"},
        {"set_as_windows_menu_for_nsapp", "Submenu"},
        {"set_as_help_menu_for_nsapp", "Submenu"},
    };
    // 6 commands x 5 other kinds = 30 checks. The "checked" argument is sent with every command,
    // whether or not the command reads it.
    for (const auto& [command, kind] : implied)
        for (const auto& [otherKind, pair] : made) {
            if (otherKind == kind) continue;
            EXPECT_EQ(f.error(command, {{"rid", pair[0]}, {"checked", true}}), invalid(pair[0]))
                << command << " with a " << otherKind;
        }

    // Ids no menu object has: unknown, an image, another webview's object.
    EXPECT_EQ(f.error("text", {{"rid", 7}, {"kind", "MenuItem"}}), invalid(7));
    EXPECT_EQ(f.error("set_as_app_menu", {{"rid", image}}), invalid(image));
    // The same id sent from "aux" fails, because each webview has its own table.
    EXPECT_EQ(f.text("items", f.target(made["Menu"], "Menu"), "aux"),
              "error " + json(invalid(made["Menu"][0])).dump());
    // An item of the wrong kind inside an item list.
    EXPECT_EQ(f.error("append", {{"rid", made["Menu"][0]},
                                 {"kind", "Menu"},
                                 {"items", {{made["Check"][0], "MenuItem"}}}}),
              invalid(made["Check"][0]));
    // A closed id is gone, the object itself lives on where it is used.
    ASSERT_TRUE(f.resources.webview("main")->close(made["Check"][0].get<std::uint32_t>()));
    EXPECT_EQ(f.error("is_checked", {{"rid", made["Check"][0]}}), invalid(made["Check"][0]));
}

TEST(MenuFamily, NewObjectsWithTheirOptions) {
    Fixture f;
    // make replies [rid, id], and a given id comes back unchanged.
    EXPECT_EQ(f.make("MenuItem", {{"id", "save"}, {"text", "&Save"}})[1], "save");
    // Without an id, one is made; two objects never share it.
    auto a = f.make("MenuItem", {{"text", "A"}});
    auto b = f.make("MenuItem", nullptr);
    EXPECT_NE(a[1], b[1]);
    EXPECT_NE(a[0], b[0]);

    auto item =
        f.make("MenuItem", {{"text", "Save"}, {"enabled", false}, {"accelerator", "Ctrl+S"}});
    EXPECT_EQ(f.ok("text", f.target(item, "MenuItem")), "Save");
    EXPECT_EQ(f.ok("is_enabled", f.target(item, "MenuItem")), false);
    auto check = f.make("Check", {{"text", "Wrap"}, {"checked", true}});
    EXPECT_EQ(f.ok("is_checked", {{"rid", check[0]}}), true);
    EXPECT_EQ(f.ok("set_checked", {{"rid", check[0]}, {"checked", false}}), nullptr);
    EXPECT_EQ(f.ok("is_checked", {{"rid", check[0]}}), false);

    // Predefined items take their labels from the application's name.
    auto about = f.make("Predefined", {{"item", "About"}});
    // The About item's label is built from the shell's application name, "Pensly", or from the
    // name given in the item's own options.
    EXPECT_EQ(f.ok("text", f.target(about, "Predefined")), "About Pensly");
    auto named = f.make("Predefined", {{"item", {{"About", {{"name", "Notes"}}}}}});
    EXPECT_EQ(f.ok("text", f.target(named, "Predefined")), "About Notes");
    auto quit = f.make("Predefined", {{"item", "Quit"}, {"text", "Leave"}});
    EXPECT_EQ(f.ok("text", f.target(quit, "Predefined")), "Leave");

    // An item list mixes options objects, which make new objects, with [rid, kind] pairs naming
    // existing ones.
    auto menu = f.make("Menu", {{"items",
                                 {{{"text", "Plain"}},
                                  {{"text", "Sub"}, {"items", {{{"item", "Separator"}}}}},
                                  {{"text", "Tick"}, {"checked", false}},
                                  {{"kind", "Icon"}, {"text", "Pic"}},
                                  {item[0], "MenuItem"}}}});
    auto items = f.ok("items", f.target(menu, "Menu"));
    ASSERT_EQ(items.size(), 5u);
    std::vector<std::string> kinds;
    for (const auto& entry : items)
        kinds.push_back(entry[2]);
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"MenuItem", "Submenu", "Check", "Icon", "MenuItem"}));
    // The existing item keeps its own id inside the menu.
    EXPECT_EQ(items[4][1], item[1]);

    const std::string options = "invalid args `options` for command `new`: ";
    const std::pair<json, std::string> bad[] = {
        {{{"kind", "Bar"}},
         "invalid args `kind` for command `new`: unknown variant `Bar`, expected one of `Menu`, "
         "`MenuItem`, `Predefined`, `Submenu`, `Check`, `Icon`"},
        {{{"options", nullptr}},
         "invalid args `kind` for command `new`: command new missing required key kind"},
        {{{"kind", "MenuItem"}, {"options", 3}},
         options + "invalid type: integer `3`, expected a map"},
        {{{"kind", "MenuItem"}, {"options", {{"text", 3}}}},
         options + "field `text`: invalid type: integer `3`, expected a string"},
        {{{"kind", "Check"}, {"options", {{"checked", "yes"}}}},
         options + "field `checked`: invalid type: string \"yes\", expected a boolean"},
        {{{"kind", "Predefined"}, {"options", json::object()}}, options + "missing field `item`"},
        {{{"kind", "Predefined"}, {"options", {{"item", "Print"}}}},
         options + "unknown predefined item `Print`"},
        {{{"kind", "Menu"}, {"options", {{"items", {5}}}}},
         options + "invalid type: integer `5`, expected a menu item"},
        {{{"kind", "MenuItem"}, {"options", {{"accelerator", "Ctrl+"}}}},
         "menu error: invalid accelerator `Ctrl+`: an accelerator has an empty part"},
        {{{"kind", "MenuItem"}, {"options", {{"accelerator", "Hyper+K"}}}},
         "menu error: invalid accelerator `Hyper+K`: `Hyper` is not a modifier"},
        {{{"kind", "MenuItem"}, {"options", {{"accelerator", "Shift+Ctrl"}}}},
         "menu error: invalid accelerator `Shift+Ctrl`: an accelerator needs a key after its "
         "modifiers"},
        {{{"kind", "Menu"}, {"options", {{"items", {{{"kind", "Menu"}}}}}}},
         "menu error: a Menu cannot be an item of another menu; use a Submenu"},
        {{{"kind", "MenuItem"}, {"handler", "nope"}},
         "invalid args `handler` for command `new`: invalid value: string \"nope\", expected a "
         "channel reference of the form __CHANNEL__:<id>"},
    };
    // Option errors are prefixed with the argument name; accelerator and nesting errors come out
    // as menu errors.
    for (const auto& [args, message] : bad)
        EXPECT_EQ(f.error("new", args), message) << args.dump();
}

TEST(MenuFamily, AcceleratorTexts) {
    for (const char* good : {"CmdOrCtrl+N", "Shift+CmdOrCtrl+Z", "alt+F4", "F11",
                             "Ctrl+=", "Super+Space", "Option+Command+H"})
        EXPECT_TRUE(platform::parseAccelerator(good)) << good;
    for (const char* bad : {"", "+", "Ctrl++", "Ctrl+N+M", "Ctrl+é", "Ctrl+Page Up", "Shift"})
        EXPECT_FALSE(platform::parseAccelerator(bad)) << bad;
}

TEST(MenuFamily, AcceleratorsAreReadOnceIntoData) {
    using platform::Modifier;
    // Ors the modifier flags together, to compare with the parsed result.
    const auto bits = [](std::initializer_list<Modifier> mods) {
        unsigned out = 0;
        for (auto m : mods)
            out |= static_cast<unsigned>(m);
        return out;
    };
    struct Case {
        const char* text;
        unsigned modifiers;
        const char* key;
        const char* canonical;
    };
    // The canonical text lists modifiers in a fixed order whatever the input order, and uses
    // canonical modifier names. The key keeps its case, so "option+COMMAND+h" becomes "Alt+Cmd+h".
    const Case cases[] = {
        {"CmdOrCtrl+Shift+N", bits({Modifier::CmdOrCtrl, Modifier::Shift}), "N",
         "Shift+CmdOrCtrl+N"},
        {"option+COMMAND+h", bits({Modifier::Alt, Modifier::Cmd}), "h", "Alt+Cmd+h"},
        {"CommandOrControl+=", bits({Modifier::CmdOrCtrl}), "=", "CmdOrCtrl+="},
        {"Super+Meta+AltGr+Control+Space",
         bits({Modifier::Super, Modifier::Meta, Modifier::AltGr, Modifier::Ctrl}), "Space",
         "AltGr+Super+Meta+Ctrl+Space"},
        {"F11", 0, "F11", "F11"},
    };
    for (const auto& c : cases) {
        auto parsed = platform::parseAccelerator(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(parsed->key, c.key) << c.text;
        EXPECT_EQ(parsed->text(), c.canonical) << c.text;
    }
}

TEST(MenuFamily, ItemListsKeepTheirOrderAndStayTrees) {
    Fixture f;
    auto menu = f.make("Menu");
    auto sub = f.make("Submenu", {{"id", "sub"}, {"text", "Sub"}});
    auto inner = f.make("Submenu", {{"id", "inner"}, {"text", "Inner"}});
    auto one = f.make("MenuItem", {{"id", "one"}});
    auto two = f.make("MenuItem", {{"id", "two"}});
    auto three = f.make("Check", {{"id", "three"}});
    const json m = f.target(menu, "Menu"), s = f.target(sub, "Submenu");
    auto ids = [&](const json& target) {
        std::vector<std::string> out;
        for (const auto& entry : f.ok("items", target))
            out.push_back(entry[1]);
        return out;
    };
    auto with = [](json target, json extra) {
        target.update(extra);
        return target;
    };

    EXPECT_EQ(f.ok("append", with(s, {{"items", {{one[0], "MenuItem"}}}})), nullptr);
    EXPECT_EQ(f.ok("append", with(s, {{"items", {three[0], "Check"}}})), nullptr); // one pair
    // After the two appends the list is one, three; prepending a new item with id zero makes it
    // zero, one, three.
    EXPECT_EQ(f.ok("prepend", with(s, {{"items", {{{"id", "zero"}}}}})), nullptr);
    // Inserting two at position 2 gives zero, one, two, three.
    EXPECT_EQ(f.ok("insert", with(s, {{"items", {{two[0], "MenuItem"}}}, {"position", 2}})),
              nullptr);
    EXPECT_EQ(ids(s), (std::vector<std::string>{"zero", "one", "two", "three"}));
    // A position equal to the item count (4) appends; 5 is past the end.
    EXPECT_EQ(f.ok("insert", with(s, {{"items", json::array()}, {"position", 4}})), nullptr);
    EXPECT_EQ(f.error("insert", with(s, {{"items", json::array()}, {"position", 5}})),
              "menu error: position 5 is past the end of a menu with 4 items");

    auto got = f.ok("get", with(s, {{"id", "two"}}));
    EXPECT_EQ(got[1], "two");
    EXPECT_EQ(got[2], "MenuItem");
    EXPECT_EQ(f.ok("text", f.target(got, "MenuItem")), ""); // a new id for the same object
    EXPECT_EQ(f.ok("get", with(s, {{"id", "nope"}})), nullptr);

    auto removed = f.ok("remove_at", with(s, {{"position", 0}}));
    EXPECT_EQ(removed[1], "zero");
    // remove_at past the end replies null rather than an error.
    EXPECT_EQ(f.ok("remove_at", with(s, {{"position", 9}})), nullptr);
    EXPECT_EQ(f.ok("remove", with(s, {{"item", {three[0], "Check"}}})), nullptr);
    // Removing an item a second time is an error, because it is no longer in the menu.
    EXPECT_EQ(f.error("remove", with(s, {{"item", {three[0], "Check"}}})),
              "menu error: the item is not in this menu");
    EXPECT_EQ(ids(s), (std::vector<std::string>{"one", "two"}));

    // Shared objects: the same item in two menus is one object.
    EXPECT_EQ(f.ok("append", with(m, {{"items", {{sub[0], "Submenu"}, {one[0], "MenuItem"}}}})),
              nullptr);
    EXPECT_EQ(f.ok("set_text", with(f.target(one, "MenuItem"), {{"text", "One"}})), nullptr);
    // Entry 1 of m is the item one. Its new text shows the menu holds the same object, not a copy.
    auto viaMenu = f.ok("items", m)[1];
    EXPECT_EQ(f.ok("text", f.target(viaMenu, "MenuItem")), "One");

    // No loops, and a menu bar is never an item.
    EXPECT_EQ(f.ok("append", with(s, {{"items", {inner[0], "Submenu"}}})), nullptr);
    const std::string loop = "menu error: a submenu cannot contain itself";
    EXPECT_EQ(f.error("append", with(s, {{"items", {sub[0], "Submenu"}}})), loop);
    EXPECT_EQ(f.error("append", with(f.target(inner, "Submenu"), {{"items", {sub[0], "Submenu"}}})),
              loop);
    EXPECT_EQ(f.error("append", with(s, {{"items", {menu[0], "Menu"}}})),
              "menu error: a Menu cannot be an item of another menu; use a Submenu");

    // Only menus and submenus have items; only some kinds have text or
    // shortcuts.
    auto item = f.target(one, "MenuItem");
    EXPECT_EQ(f.error("items", item), "menu error: a MenuItem item has no items");
    // popup on a MenuItem fails with the same message as items.
    EXPECT_EQ(f.error("popup", item), "menu error: a MenuItem item has no items");
    EXPECT_EQ(f.error("text", m), "menu error: a Menu has no text");
    EXPECT_EQ(f.error("set_enabled", with(m, {{"enabled", true}})),
              "menu error: a Menu has no enabled state");
    EXPECT_EQ(f.error("set_accelerator", with(s, {{"accelerator", "Ctrl+K"}})),
              "menu error: a Submenu item has no accelerator of its own");
    EXPECT_EQ(f.error("set_icon", with(item, {{"icon", nullptr}})),
              "menu error: a MenuItem item has no icon; use an Icon item");
    EXPECT_EQ(f.error("set_accelerator", with(item, {{"accelerator", "K+Ctrl"}})),
              "menu error: invalid accelerator `K+Ctrl`: `K` is not a modifier");
}

TEST(MenuFamily, TheNativeMenuGoesToThePageAndComesBackWorking) {
    Fixture f;
    const auto native = f.appMenu;
    const std::string nativeText = describe(*native);

    auto menu = f.make(
        "Menu",
        {{"items",
          {{{"text", "Notes"},
            {"items",
             {{{"id", "archive"}, {"text", "Archive"}, {"accelerator", "CmdOrCtrl+E"}}}}}}}});
    // Installing replies with the previous bar, turned into a new page object as a [rid, id] pair.
    auto previous = f.ok("set_as_app_menu", {{"rid", menu[0]}});
    ASSERT_TRUE(previous.is_array());
    EXPECT_EQ(f.appMenuInstalls, 1);
    EXPECT_EQ(describe(*f.appMenu), "Notes\n  Archive #archive [CmdOrCtrl+E]\n");

    // The native menu as page objects: the File menu holds New Note.
    auto bars = f.ok("items", f.target(previous, "Menu"));
    // The native bar has five top-level menus, of which entry 1 is File.
    ASSERT_EQ(bars.size(), 5u);
    EXPECT_EQ(f.ok("text", f.target(bars[1], "Submenu")), "File");
    auto newNote = f.ok("get", {{"rid", bars[1][0]}, {"kind", "Submenu"}, {"id", "new-note"}});
    EXPECT_EQ(newNote[2], "MenuItem");
    EXPECT_EQ(f.ok("text", f.target(newNote, "MenuItem")), "New Note");

    // Installed again, it is the native menu as it was, with its ids, and it
    // replies the page's menu.
    auto back = f.ok("set_as_app_menu", {{"rid", previous[0]}});
    EXPECT_EQ(back[1], menu[1]);
    EXPECT_EQ(describe(*f.appMenu), nativeText);
    EXPECT_EQ(f.appMenu->aboutName, native->aboutName);
    EXPECT_EQ(f.appMenu->aboutComments, native->aboutComments);
    // Activations of the reinstalled native menu reach the shell's callback under their original
    // ids.
    f.appMenu->activated("new-note");
    f.appMenu->activated("quit");
    EXPECT_EQ(f.activations, (std::vector<std::string>{"new-note", "quit"}));
}

TEST(MenuFamily, AnActivatedItemSendsItsIdThroughItsChannel) {
    Fixture f;
    // The handler channel goes at the top level of new's arguments; nested options carry their own
    // handler field.
    auto item =
        f.make("MenuItem", {{"id", "delete"}, {"text", "Delete"}}, {{"handler", "__CHANNEL__:77"}});
    auto menu =
        f.make("Menu", {{"items",
                         {{{"id", "dup"}, {"text", "Duplicate"}, {"handler", "__CHANNEL__:78"}},
                          {{"id", "plain"}, {"text", "Plain"}},
                          {item[0], "MenuItem"}}}});
    f.ok("set_as_app_menu", {{"rid", menu[0]}});

    f.appMenu->activated("delete");
    f.appMenu->activated("dup");
    f.appMenu->activated("plain");
    f.appMenu->activated("delete");
    // Every activation reaches the shell, including the item that has no channel.
    EXPECT_EQ(f.activations, (std::vector<std::string>{"delete", "dup", "plain", "delete"}));
    using Script = std::pair<std::string, std::string>;
    // Channel messages of one main-loop turn reach the page in one script.
    EXPECT_TRUE(f.host.scripts().empty());
    // Nothing is sent until the deferred main-thread work runs.
    f.host.runMainThread();
    auto guarded = [](const std::string& script) {
        return "try { " + script + "; } catch (e) {}\n";
    };
    // Each message is numbered per channel: 77 sends 0 and then 1, and 78 sends 0. Every message
    // is wrapped so one failing message does not stop the rest.
    EXPECT_EQ(f.host.scripts(),
              (std::vector<Script>{
                  {"main", guarded(bridge::channelInlineScript(77, 0, R"("delete")")) +
                               guarded(bridge::channelInlineScript(78, 0, R"("dup")")) +
                               guarded(bridge::channelInlineScript(77, 1, R"("delete")"))}}));

    // Once nothing holds the item any more, its channel ends.
    f.host.clearScripts();
    ASSERT_TRUE(f.resources.webview("main")->close(item[0].get<std::uint32_t>()));
    // Closing the id alone does not end the channel, because the installed menu still holds the
    // item.
    EXPECT_TRUE(f.host.scripts().empty()); // still in the installed menu
    f.ok("remove_at", {{"rid", menu[0]}, {"kind", "Menu"}, {"position", 2}});
    // Clearing the table drops the remaining page objects, including the menu that held the item.
    f.resources.webview("main")->clear();
    f.ok("set_as_app_menu", {{"rid", f.make("Menu")[0]}});
    f.host.runMainThread();
    // The channel ends only once nothing holds the item, and the end follows messages 0 and 1 with
    // 2.
    EXPECT_EQ(f.host.scripts(), (std::vector<Script>{{"main", bridge::channelEndScript(77, 2)}}));
    f.host.clearScripts();
    // An activation after the channel has ended sends nothing.
    f.family->activated("delete");
    f.host.runMainThread();
    EXPECT_TRUE(f.host.scripts().empty());
}

TEST(MenuFamily, InstalledMenusFollowChanges) {
    Fixture f;
    auto check = f.make("Check", {{"id", "wrap"}, {"text", "Wrap"}});
    auto other = f.make("MenuItem", {{"text", "Elsewhere"}});
    auto sub = f.make("Submenu", {{"text", "View"}, {"items", {{check[0], "Check"}}}});
    auto menu = f.make("Menu", {{"items", {{sub[0], "Submenu"}}}});
    f.ok("set_as_app_menu", {{"rid", menu[0]}});
    EXPECT_EQ(describe(*f.appMenu), "View\n  Wrap #wrap ( )\n");

    // Each change below reaches the installed bar without installing it again.
    f.ok("set_checked", {{"rid", check[0]}, {"checked", true}});
    f.ok("set_text", {{"rid", sub[0]}, {"kind", "Submenu"}, {"text", "&View"}});
    f.ok("set_accelerator", {{"rid", check[0]}, {"kind", "Check"}, {"accelerator", "F2"}});
    f.ok("append", {{"rid", sub[0]}, {"kind", "Submenu"}, {"items", {{{"item", "Separator"}}}}});
    EXPECT_EQ(describe(*f.appMenu), "View\n  Wrap #wrap [F2] (x)\n  ---\n");
    const int installs = f.appMenuInstalls;
    f.ok("set_text", {{"rid", other[0]}, {"kind", "MenuItem"}, {"text", "Still elsewhere"}});
    // Changing an item that is not in the installed bar does not reinstall it.
    EXPECT_EQ(f.appMenuInstalls, installs);

    // The user toggles the check item: the object follows at once, the
    // renderings on the next turn of the loop.
    f.appMenu->checkToggled(f.appMenu->menus[0].children[0].tag, false);
    EXPECT_EQ(f.ok("is_checked", {{"rid", check[0]}}), false);
    EXPECT_EQ(f.appMenuInstalls, installs);
    f.host.runMainThread();
    EXPECT_EQ(describe(*f.appMenu), "View\n  Wrap #wrap [F2] ( )\n  ---\n");

    // A window menu follows too, and survives a new application menu.
    auto windowMenu = f.make("Menu", {{"items", {{sub[0], "Submenu"}}}});
    EXPECT_EQ(f.ok("set_as_window_menu", {{"rid", windowMenu[0]}, {"window", "aux"}}), nullptr);
    auto& aux = f.host.windowNamed("aux");
    ASSERT_TRUE(aux.menu);
    f.ok("set_enabled", {{"rid", check[0]}, {"kind", "Check"}, {"enabled", false}});
    EXPECT_EQ(describe(*aux.menu), "View\n  Wrap #wrap [F2] (disabled) ( )\n  ---\n");
    f.ok("set_as_app_menu", {{"rid", f.make("Menu")[0]}});
    EXPECT_EQ(describe(*aux.menu), "View\n  Wrap #wrap [F2] (disabled) ( )\n  ---\n");
    // Replacing a window menu replies with the previous menu, which keeps its id.
    auto replaced = f.ok("set_as_window_menu", {{"rid", f.make("Menu")[0]}, {"window", "aux"}});
    EXPECT_EQ(replaced[1], windowMenu[1]);
    EXPECT_EQ(f.error("set_as_window_menu", {{"rid", menu[0]}, {"window", "nowhere"}}),
              "menu error: window nowhere not found");
    // Null: the caller's window.
    EXPECT_EQ(f.ok("set_as_window_menu", {{"rid", menu[0]}, {"window", nullptr}}), nullptr);
    EXPECT_TRUE(f.host.windowNamed("main").menu);
}

TEST(MenuFamily, PopupsQuitAndTheSystemMenus) {
    Fixture f;
    auto menu =
        f.make("Menu", {{"items",
                         {{{"id", "dup"}, {"text", "Duplicate"}},
                          {{"item", "Quit"}},
                          {{"kind", "Icon"},
                           {"text", "Pic"},
                           {"icon", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}}}}}});
    auto& main = f.host.windowNamed("main");
    const json target = f.target(menu, "Menu");
    // Sends popup with the given position and window. Null for either means no position and the
    // caller's window.
    auto popup = [&](json at, json window = nullptr) {
        json args = target;
        args["at"] = std::move(at);
        args["window"] = std::move(window);
        return f.text("popup", args);
    };
    // With no position, popupAt stays empty.
    EXPECT_EQ(popup(nullptr), "ok null");
    ASSERT_TRUE(main.popup);
    EXPECT_EQ(describe(*main.popup), "Duplicate #dup\nQuit Pensly <quit> [CmdOrCtrl+Q]\nPic #" +
                                         f.ok("items", target)[2][1].get<std::string>() +
                                         " (icon)\n");
    EXPECT_FALSE(main.popupAt);
    // Logical points are scaled by the window (2 here); physical are not.
    EXPECT_EQ(popup({{"x", 10.4}, {"y", 20}}), "ok null");
    EXPECT_EQ(main.popupAt, (platform::PixelPosition{21, 40}));
    EXPECT_EQ(popup({{"Logical", {{"x", 1}, {"y", 2}}}}), "ok null");
    EXPECT_EQ(main.popupAt, (platform::PixelPosition{2, 4}));
    EXPECT_EQ(popup({{"Physical", {{"x", -5}, {"y", 7}}}}), "ok null");
    EXPECT_EQ(main.popupAt, (platform::PixelPosition{-5, 7}));
    EXPECT_EQ(popup({{"x", 1}}),
              "error \"invalid args `at` for command `popup`: missing field `y`\"");
    EXPECT_EQ(popup(nullptr, "nowhere"), "error \"menu error: window nowhere not found\"");
    EXPECT_EQ(popup(nullptr, "aux"), "ok null");
    EXPECT_TRUE(f.host.windowNamed("aux").popup);

    // The standard Quit item ends the application with 0; a popup's custom
    // item goes to the application's handlers.
    main.popup->quit();
    // exits records each exit code the host was asked for.
    EXPECT_EQ(f.host.exits, (std::vector<int>{0}));
    main.popup->activated("dup");
    EXPECT_EQ(f.activations, (std::vector<std::string>{"dup"}));

    // The system Window and Help menus have no counterpart: null, no effect.
    auto sub = f.make("Submenu", {{"text", "Help"}});
    EXPECT_EQ(f.ok("set_as_help_menu_for_nsapp", {{"rid", sub[0]}}), nullptr);
    EXPECT_EQ(f.ok("set_as_windows_menu_for_nsapp", {{"rid", sub[0]}}), nullptr);
}

TEST(MenuFamily, IconsFromImagesOrPixels) {
    Fixture f;
    auto rid = f.resources.webview("main")
                   ->add(std::make_shared<ImageResource>(
                       platform::RgbaImage{1, 2, {1, 2, 3, 4, 5, 6, 7, 8}}))
                   .value();
    auto icon = f.make("Icon", {{"text", "Pic"}, {"icon", rid}});
    auto menu = f.make("Menu", {{"items", {{icon[0], "Icon"}}}});
    // The popup is opened again on every call, so the icon read back is the one currently set.
    auto iconOf = [&] {
        json args = f.target(menu, "Menu");
        f.ok("popup", args);
        return f.host.windowNamed("main").popup->menus.at(0).icon;
    };
    ASSERT_TRUE(iconOf());
    EXPECT_EQ(iconOf()->height, 2u);
    const json target = f.target(icon, "Icon");
    auto withIcon = [&](json value) {
        json args = target;
        args["icon"] = std::move(value);
        return f.text("set_icon", args);
    };
    // Inline pixels replace the icon that came from the image resource.
    EXPECT_EQ(withIcon({{"rgba", {9, 9, 9, 9}}, {"width", 1}, {"height", 1}}), "ok null");
    EXPECT_EQ(iconOf()->rgba, (std::vector<std::uint8_t>{9, 9, 9, 9}));
    EXPECT_EQ(withIcon(nullptr), "ok null");
    EXPECT_FALSE(iconOf());
    // Inline pixels are checked like new images: 3 bytes cannot make a 1x1 image, which needs 4.
    EXPECT_EQ(withIcon({{"rgba", {9, 9, 9}}, {"width", 1}, {"height", 1}}),
              "error \"image error: 3 bytes of RGBA data do not make a 1x1 image, which needs "
              "width x height x 4 = 4 bytes\"");
    EXPECT_EQ(withIcon(4242), "error \"The resource id 4242 is invalid.\"");
    // A path string is refused with the same message as the image decoders.
    EXPECT_EQ(withIcon("/tmp/icon.png"),
              "error " + json(std::string(kImageDecodingUnsupported)).dump());
}

TEST(MenuFamily, RenderingsAreBounded) {
    Fixture f;
    // A chain of submenus deeper than a rendering goes.
    auto below = f.make("Submenu", {{"text", "leaf"}});
    // A leaf wrapped in 40 submenus, then in a menu, is deeper than the rendering goes. The
    // rendering stops at exactly kMaxMenuDepth levels.
    for (int i = 0; i < 40; ++i)
        below = f.make("Submenu", {{"text", "s"}, {"items", {{below[0], "Submenu"}}}});
    auto root = f.make("Menu", {{"items", {{below[0], "Submenu"}}}});
    f.ok("popup", f.target(root, "Menu"));
    std::size_t depth = 0;
    for (const auto* items = &f.host.windowNamed("main").popup->menus; !items->empty();
         items = &items->front().children)
        ++depth;
    EXPECT_EQ(depth, kMaxMenuDepth);

    // Submenus that share a submenu twice per level would double at every
    // level; the rendering stops at its item budget.
    auto shared = f.make("Submenu", {{"text", "x"}, {"items", {{{"text", "a"}}, {{"text", "b"}}}}});
    // Starting from two items and doubling 24 times gives about 2^25 leaves if rendered in full;
    // the count checks the rendering stays within kMaxRenderedItems.
    for (int i = 0; i < 24; ++i)
        shared = f.make("Submenu", {{"text", "x"},
                                    {"items", {{shared[0], "Submenu"}, {shared[0], "Submenu"}}}});
    f.ok("popup", f.target(shared, "Submenu"));
    std::size_t count = 0;
    std::function<void(const std::vector<MenuItemModel>&)> walk = [&](const auto& items) {
        for (const auto& item : items) {
            ++count;
            walk(item.children);
        }
    };
    walk(f.host.windowNamed("main").popup->menus);
    EXPECT_LE(count, kMaxRenderedItems);

    // Options nested too deeply are refused.
    json options = {{"text", "deep"}};
    // The loop wraps the options kMaxMenuDepth + 1 times, one level more than allowed, so new
    // refuses them before building anything.
    for (std::size_t i = 0; i <= kMaxMenuDepth; ++i)
        options = {{"text", "s"}, {"items", {options}}};
    EXPECT_EQ(f.error("new", {{"kind", "Submenu"}, {"options", options}}),
              "menu error: items are nested more than 32 levels deep");
}

TEST(MenuFamily, TheDefaultMenuBar) {
    Fixture f;
    // create_default takes no arguments and replies with a [rid, id] pair for a new bar.
    auto menu = f.ok("create_default", json::object());
    f.ok("set_as_app_menu", {{"rid", menu[0]}});
    EXPECT_EQ(describe(*f.appMenu), R"(Pensly
  About Pensly <about>
  ---
  Services <services>
  ---
  Hide Pensly <hide> [CmdOrCtrl+H]
  Hide Others <hide-others> [Alt+CmdOrCtrl+H]
  Show All <show-all>
  ---
  Quit Pensly <quit> [CmdOrCtrl+Q]
File
  Close Window <close-window> [CmdOrCtrl+W]
Edit
  Undo <undo> [CmdOrCtrl+Z]
  Redo <redo> [Shift+CmdOrCtrl+Z]
  ---
  Cut <cut> [CmdOrCtrl+X]
  Copy <copy> [CmdOrCtrl+C]
  Paste <paste> [CmdOrCtrl+V]
  Select All <select-all> [CmdOrCtrl+A]
View
  Toggle Full Screen <fullscreen> [F11]
Window
  Minimize <minimize> [CmdOrCtrl+M]
  Zoom <zoom>
  ---
  Close Window <close-window> [CmdOrCtrl+W]
)");
    // The About name is taken from the shell's application name.
    EXPECT_EQ(f.appMenu->aboutName, "Pensly");

    bridge::Invocation call;
    call.command = "set_as_dock_menu";
    // set_as_dock_menu is not in the table, so the handler returns false for an otherwise empty
    // invocation.
    EXPECT_FALSE(f.handler("set_as_dock_menu", call));
}

} // namespace
} // namespace pensly::commands
