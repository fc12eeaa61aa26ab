#pragma once
// Label texts of menu items as written in menu definitions.
#include "base/ascii.h"

#include <string>
#include <string_view>

namespace pensly::platform {

// "&" marks a mnemonic ("&&" is a literal "&"); menus here show labels
// without it.
inline std::string withoutMnemonic(std::string_view label) {
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&') {
            if (i + 1 < label.size() && label[i + 1] == '&') out += '&', ++i;
            continue;
        }
        out += label[i];
    }
    return out;
}

// Leading and trailing white space removed.
inline std::string trimmed(std::string_view text) {
    return std::string(ascii::trim(text, " \t\n\r\f\v"));
}

} // namespace pensly::platform
