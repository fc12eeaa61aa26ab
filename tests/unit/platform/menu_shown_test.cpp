#include "platform/menu_shown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pensly::platform {
namespace {

// Items written as one letter each: "-" a separator, "S" Services, "O" Hide
// Others, "A" Show All (the three that do nothing in this test), "h" Hide,
// any other letter a custom item of that id.
std::vector<MenuItemModel> menuOf(const std::string& letters) {
    std::vector<MenuItemModel> items;
    for (char c : letters) {
        MenuItemModel item;
        item.id = std::string(1, c);
        switch (c) {
        case '-':
            item.standard = StandardItem::Separator;
            break;
        case 'S':
            item.standard = StandardItem::Services;
            break;
        case 'O':
            item.standard = StandardItem::HideOthers;
            break;
        case 'A':
            item.standard = StandardItem::ShowAll;
            break;
        case 'h':
            item.standard = StandardItem::Hide;
            break;
        default:
            break;
        }
        items.push_back(item);
    }
    return items;
}

bool works(StandardItem item) {
    return item != StandardItem::Services && item != StandardItem::HideOthers &&
           item != StandardItem::ShowAll;
}

std::string shownOf(const std::string& letters) {
    auto items = menuOf(letters);
    std::string out;
    for (const auto* item : shownItems(items, works))
        out += item->id;
    return out;
}

TEST(MenuShown, LeavesOutWhatDoesNothingAndTheSeparatorsItDoubles) {
    struct Case {
        const char* menu;
        const char* shown;
    } cases[] = {
        // The application menu of a Mac: About, Services, Hide, Hide Others,
        // Show All, Quit.
        {"b-S-hOA-q", "b-h-q"},
        {"b-S-OA-q", "b-q"},
        {"", ""},
        {"SOA", ""},
        // Separators at an end left by a removal go; a page's own stay.
        {"S-a", "a"},
        {"a-S", "a"},
        {"a-S-", "a"},
        {"-a-", "-a-"},
        {"a--b", "a--b"},
        // A separator between two shown items stays, whatever went around it.
        {"aS-b", "a-b"},
        {"a-Sb", "a-b"},
        {"a-S-b", "a-b"},
        {"a-S--b", "a-b"},
        {"a-h-b", "a-h-b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shownOf(c.menu), c.shown) << c.menu;
}

TEST(MenuShown, EverythingShownWhereEverythingWorks) {
    auto items = menuOf("b-S-hOA-q");
    auto shown = shownItems(items, [](StandardItem) { return true; });
    ASSERT_EQ(shown.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(shown[i], &items[i]);
}

} // namespace
} // namespace pensly::platform
