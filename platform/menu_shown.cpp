#include "platform/menu_shown.h"

namespace pensly::platform {

std::vector<const MenuItemModel*> shownItems(const std::vector<MenuItemModel>& items,
                                             StandardItemTest works) {
    std::vector<const MenuItemModel*> shown;
    // An item was left out since the last one shown: a separator here would
    // only mark the gap it left.
    bool gap = false;
    for (const auto& item : items) {
        const bool separator = item.standard == StandardItem::Separator;
        if (!separator && item.standard != StandardItem::None && !works(item.standard)) {
            gap = true;
            continue;
        }
        if (separator && gap &&
            (shown.empty() || shown.back()->standard == StandardItem::Separator))
            continue;
        shown.push_back(&item);
        gap = false;
    }
    if (gap && !shown.empty() && shown.back()->standard == StandardItem::Separator)
        shown.pop_back();
    return shown;
}

} // namespace pensly::platform
