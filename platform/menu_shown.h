#pragma once
// The items a menu shows on a system where some standard items have no
// effect: those are left out, and so is a separator that their absence
// leaves next to another separator or at an end of the menu. The menu's
// data keeps every item, so pages still find them by id.
#include "platform/menu_model.h"

#include <vector>

namespace pensly::platform {

using StandardItemTest = bool (*)(StandardItem);

std::vector<const MenuItemModel*> shownItems(const std::vector<MenuItemModel>& items,
                                             StandardItemTest works);

} // namespace pensly::platform
