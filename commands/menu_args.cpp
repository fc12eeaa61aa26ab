/*
 * Reads the arguments of one menu invocation. It resolves resource ids in the page's table into
 * MenuNode objects and builds new nodes from option maps. build is the core: it checks nesting
 * depth and reads the common fields, then the fields of the node's kind. Through children and
 * child, it recurses into nested "items", checking each child with admissible before attaching it.
 * Lookup and parse failures become argument errors that name the offending key, so the page sees
 * which argument was wrong. window and position resolve the target window and the screen point for
 * a popup.
 */
#include "commands/menu_args.h"

#include "base/json_text.h"
#include "commands/image_family.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace pensly::commands {

using nlohmann::json;
using platform::StandardItem;

namespace {

// The nearest position in device pixels.
std::int32_t toPixel(double value) {
    // The rounded value is clamped to the int32 range before the cast, so an out-of-range
    // coordinate becomes the nearest representable pixel instead of an invalid conversion. For
    // example, 3e9 becomes 2147483647.
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(std::round(value), lo, hi));
}

} // namespace

// appName_ is kept by reference, so the string passed in must outlive this MenuCall. family()
// passes the shell's name, which the captured family keeps alive.
MenuCall::MenuCall(const bridge::Invocation& invocation, bridge::Host& host,
                   std::shared_ptr<bridge::ResourceTable> table,
                   std::shared_ptr<MenuChannels> channels, const std::string& appName)
    : call(invocation), args(invocation.args()), host_(host), table_(std::move(table)),
      channels_(std::move(channels)), appName_(appName) {}

std::unexpected<Error> MenuCall::argError(std::string_view key, std::string_view reason) const {
    // The message is built from the command name and the argument key, so the page can tell which
    // argument failed.
    return fail(bridge::argumentError(call.command, key, reason));
}

// Each call adds the node to the page's table and replies with the new resource id and the node's
// own id string.
Result<json> MenuCall::pair(const std::shared_ptr<MenuNode>& node) const {
    PENSLY_TRY_ASSIGN(auto rid, table_->add(node));
    return json::array({rid, node->id});
}

Result<json> MenuCall::triple(const std::shared_ptr<MenuNode>& node) const {
    PENSLY_TRY_ASSIGN(auto rid, table_->add(node));
    // The kind name is added so the page can tell which kind of object each returned item is.
    return json::array({rid, node->id, menuKindName(node->kind)});
}

Result<platform::Accelerator> MenuCall::readAccelerator(const std::string& text) {
    auto parsed = platform::parseAccelerator(text);
    // The parser's message is kept, and the offending text is put in front of it.
    if (!parsed)
        return fail(
            fmt::format("menu error: invalid accelerator `{}`: {}", text, parsed.error().message));
    return parsed;
}

Result<MenuKind> MenuCall::readKind(const json& value) {
    // A non-string value fails here with the conversion's message, before any name lookup.
    PENSLY_TRY_ASSIGN(auto text, bridge::convert::string(value));
    auto kind = menuKindNamed(text);
    if (!kind)
        return fail(fmt::format("unknown variant `{}`, expected one of `Menu`, `MenuItem`, "
                                "`Predefined`, `Submenu`, `Check`, `Icon`",
                                text));
    return *kind;
}

Result<std::shared_ptr<MenuNode>> MenuCall::lookup(bridge::ResourceId rid,
                                                   std::optional<MenuKind> kind) const {
    PENSLY_TRY_ASSIGN(auto node, table_->get<MenuNode>(rid));
    // A rid that holds a node of another kind is reported exactly like an unknown rid.
    if (kind && node->kind != *kind) return fail(bridge::invalidResourceId(rid));
    return node;
}

Result<std::shared_ptr<MenuNode>> MenuCall::object(std::optional<MenuKind> implied) const {
    PENSLY_TRY_ASSIGN(auto rid, args.u32("rid"));
    // Commands that only apply to one kind pass it in, and then no "kind" argument is read at all.
    if (implied) return lookup(rid, implied);
    PENSLY_TRY_ASSIGN(auto kind, args.custom<MenuKind>("kind", readKind));
    return lookup(rid, kind);
}

Result<std::shared_ptr<MenuNode>> MenuCall::existing(const json& value,
                                                     std::string_view key) const {
    // An existing object is named only as a two-element array: the rid, then the kind name.
    if (!value.is_array() || value.size() != 2)
        return argError(key, invalidTypeText(value, "a [rid, kind] pair"));
    auto rid = bridge::convert::u32(value[0]);
    if (!rid) return argError(key, rid.error().message);
    auto kind = readKind(value[1]);
    if (!kind) return argError(key, kind.error().message);
    return lookup(*rid, *kind);
}

template <class T>
Result<std::optional<T>> MenuCall::field(const json& options, const char* name,
                                         Result<T> (*read)(const json&),
                                         std::string_view key) const {
    // Absent options, a missing key and an explicit null all mean "not given". Only a present
    // value of the wrong type is an error, and its message is prefixed with the field name.
    if (!options.is_object()) return std::optional<T>{};
    auto it = options.find(name);
    if (it == options.end() || it->is_null()) return std::optional<T>{};
    auto value = read(*it);
    if (!value) return argError(key, fmt::format("field `{}`: {}", name, value.error().message));
    return std::optional<T>(std::move(*value));
}

Result<std::optional<platform::RgbaImage>> MenuCall::icon(const json& value,
                                                          std::string_view key) const {
    // Null clears the icon. A number names a stored image, and the image is copied out of its
    // resource. A string is refused because decoding is unsupported. An object must carry rgba,
    // width and height.
    if (value.is_null()) return std::optional<platform::RgbaImage>{};
    if (value.is_number()) {
        auto rid = bridge::convert::u32(value);
        if (!rid) return argError(key, rid.error().message);
        PENSLY_TRY_ASSIGN(auto image, table_->get<ImageResource>(*rid));
        return std::optional<platform::RgbaImage>(image->image());
    }
    if (value.is_string()) return fail(std::string(kImageDecodingUnsupported));
    if (!value.is_object()) return argError(key, invalidTypeText(value, "an image"));
    auto rgba = value.find("rgba");
    if (rgba == value.end()) return argError(key, "missing field `rgba`");
    auto bytes = bridge::convert::bytes(*rgba);
    if (!bytes) return argError(key, bytes.error().message);
    std::uint32_t size[2] = {0, 0};
    // Reads width into size[0] and height into size[1]. Each must be present and fit in 32 bits
    // before makeRgbaImage checks the byte count.
    for (int i = 0; i < 2; ++i) {
        const char* name = i == 0 ? "width" : "height";
        auto it = value.find(name);
        if (it == value.end()) return argError(key, fmt::format("missing field `{}`", name));
        auto number = bridge::convert::u32(*it);
        if (!number) return argError(key, number.error().message);
        size[i] = *number;
    }
    PENSLY_TRY_ASSIGN(auto image, makeRgbaImage(std::move(*bytes), size[0], size[1]));
    return std::optional<platform::RgbaImage>(std::move(image));
}

Result<std::pair<StandardItem, std::optional<AboutMetadata>>>
MenuCall::predefined(const json& options, std::string_view key) const {
    auto it = options.is_object() ? options.find("item") : options.end();
    if (!options.is_object() || it == options.end()) return argError(key, "missing field `item`");
    const json& item = *it;
    // A string names a standard item directly, for example "Copy".
    if (item.is_string()) {
        const auto& name = item.get_ref<const std::string&>();
        auto standard = predefinedNamed(name);
        if (!standard) return argError(key, fmt::format("unknown predefined item `{}`", name));
        return std::pair{*standard, std::optional<AboutMetadata>{}};
    }
    // The About form is accepted only when the map holds exactly that one key; its name and
    // comments are both optional.
    if (item.is_object() && item.size() == 1 && item.contains("About")) {
        const json& metadata = item["About"];
        AboutMetadata about;
        PENSLY_TRY_ASSIGN(about.name,
                          field<std::string>(metadata, "name", bridge::convert::string, key));
        PENSLY_TRY_ASSIGN(about.comments,
                          field<std::string>(metadata, "comments", bridge::convert::string, key));
        return std::pair{StandardItem::About, std::optional<AboutMetadata>(about)};
    }
    return argError(key, fmt::format("invalid predefined item: {}", describeJson(item)));
}

Result<void> MenuCall::admissible(const MenuNode& parent, const MenuNode& child) {
    // Only submenus nest, so a menu bar object is refused as any item.
    if (child.kind == MenuKind::Menu)
        return fail("menu error: a Menu cannot be an item of another menu; use a Submenu");
    // If parent is reachable from child, adding child would close a loop. For example, with B
    // inside A, adding A to B is refused. Adding a node to itself is refused the same way.
    if (reaches(child, parent)) return fail("menu error: a submenu cannot contain itself");
    return ok();
}

Result<std::shared_ptr<MenuNode>> MenuCall::child(const json& value, std::string_view key,
                                                  std::size_t depth) const {
    // An array is a reference to an existing object; only an object describes a new one.
    if (value.is_array()) return existing(value, key);
    if (!value.is_object()) return argError(key, invalidTypeText(value, "a menu item"));
    // The kind is inferred from the first key that matches, in the order item, items, checked,
    // icon. For example, {"text": "Wrap", "checked": true} becomes a Check item. An explicit
    // "kind" below overrides the guess.
    MenuKind kind = value.contains("item")      ? MenuKind::Predefined
                    : value.contains("items")   ? MenuKind::Submenu
                    : value.contains("checked") ? MenuKind::Check
                    : value.contains("icon")    ? MenuKind::Icon
                                                : MenuKind::MenuItem;
    if (auto named = value.find("kind"); named != value.end()) {
        auto given = readKind(*named);
        if (!given) return argError(key, fmt::format("field `kind`: {}", given.error().message));
        kind = *given;
    }
    std::optional<bridge::StreamChannel> handler;
    // An explicit null handler means none. Otherwise the channel is bound to the calling webview,
    // so that webview receives the activations.
    if (auto h = value.find("handler"); h != value.end() && !h->is_null()) {
        auto id = bridge::convert::channelId(*h);
        if (!id) return argError(key, fmt::format("field `handler`: {}", id.error().message));
        handler.emplace(*id, call.webviewLabel, *call.host, call.channelQueue);
    }
    return build(kind, value, key, depth, std::move(handler));
}

Result<std::vector<std::shared_ptr<MenuNode>>>
MenuCall::children(const json& value, std::string_view key, std::size_t depth) const {
    std::vector<std::shared_ptr<MenuNode>> out;
    // A map, or a two-element [number, string] array, is treated as one child. Every other array
    // is a list. So [3, "Check"] names a single existing item, not two children.
    const bool single = value.is_object() || (value.is_array() && value.size() == 2 &&
                                              value[0].is_number() && value[1].is_string());
    if (single) {
        PENSLY_TRY_ASSIGN(auto node, child(value, key, depth));
        out.push_back(std::move(node));
        return out;
    }
    if (!value.is_array()) return argError(key, invalidTypeText(value, "a sequence of menu items"));
    for (const auto& item : value) {
        PENSLY_TRY_ASSIGN(auto node, child(item, key, depth));
        out.push_back(std::move(node));
    }
    return out;
}

Result<std::shared_ptr<MenuNode>>
MenuCall::build(MenuKind kind, const json& options, std::string_view key, std::size_t depth,
                std::optional<bridge::StreamChannel> handler) const {
    // Depth grows by one per level of "items". create starts at 0 and the add commands start at 1,
    // so both share the same limit.
    if (depth > kMaxMenuDepth)
        return fail(
            fmt::format("menu error: items are nested more than {} levels deep", kMaxMenuDepth));
    // Null options are allowed and give a node with every default.
    if (!options.is_null() && !options.is_object())
        return argError(key, invalidTypeText(options, "a map"));
    PENSLY_TRY_ASSIGN(auto id, field<std::string>(options, "id", bridge::convert::string, key));
    PENSLY_TRY_ASSIGN(auto text, field<std::string>(options, "text", bridge::convert::string, key));
    PENSLY_TRY_ASSIGN(auto enabled, field<bool>(options, "enabled", bridge::convert::boolean, key));

    std::shared_ptr<MenuNode> node;
    // A Predefined node takes its label and behaviour from the standard item; the given text, if
    // any, replaces the label. The id read above is not passed on for this kind.
    if (kind == MenuKind::Predefined) {
        PENSLY_TRY_ASSIGN(auto item, predefined(options, key));
        node = predefinedNode(item.first, text, std::move(item.second), appName_);
    } else {
        node = std::make_shared<MenuNode>(kind, id);
        node->text = text.value_or("");
    }
    // An item is enabled unless the options say otherwise.
    node->enabled = enabled.value_or(true);

    // For kinds that take no accelerator, the field is ignored rather than rejected.
    if (takesAccelerator(kind)) {
        PENSLY_TRY_ASSIGN(auto accelerator,
                          field<std::string>(options, "accelerator", bridge::convert::string, key));
        if (accelerator) {
            PENSLY_TRY_ASSIGN(node->accelerator, readAccelerator(*accelerator));
        }
    }
    if (kind == MenuKind::Check) {
        PENSLY_TRY_ASSIGN(auto checked,
                          field<bool>(options, "checked", bridge::convert::boolean, key));
        node->checked = checked.value_or(false);
    }
    // Only Icon items read "icon". Without the key, the node keeps whatever icon it was
    // constructed with.
    if (kind == MenuKind::Icon && options.is_object() && options.contains("icon")) {
        PENSLY_TRY_ASSIGN(node->icon, icon(options["icon"], key));
    }
    if (isContainer(kind) && options.is_object()) {
        if (auto items = options.find("items"); items != options.end() && !items->is_null()) {
            // All children are built and each is checked against this node before any is attached.
            // A failure therefore leaves the node without children.
            PENSLY_TRY_ASSIGN(auto list, children(*items, key, depth + 1));
            for (const auto& c : list)
                PENSLY_TRY(admissible(*node, *c));
            node->children = std::move(list);
        }
    }
    // This node's own handler is registered only after every check above has passed, so a build
    // that fails here registers none for it.
    if (handler) MenuChannels::listen(channels_, node, std::move(*handler));
    return node;
}

Result<platform::Window*> MenuCall::window() const {
    PENSLY_TRY_ASSIGN(auto label, args.optString("window"));
    // An absent, null or empty "window" falls back to the window the call came from.
    std::string name = label && !label->empty() ? *label : call.windowLabel;
    platform::Window* found = host_.window(name);
    if (!found) return fail(fmt::format("menu error: window {} not found", name));
    return found;
}

Result<std::optional<platform::PixelPosition>> MenuCall::position(double scale) const {
    PENSLY_TRY_ASSIGN(auto at, args.optAny("at"));
    if (!at) return std::optional<platform::PixelPosition>{};
    const json* point = &*at;
    double factor = scale;
    // Physical coordinates are already in device pixels, so their factor is 1. Logical and bare
    // {x, y} are scaled. For example, at scale 1.5, {x: 10, y: 20.3} gives 15 and 30.45, which
    // round to 15 and 30.
    if (point->is_object() && point->contains("Physical")) {
        point = &(*point)["Physical"];
        factor = 1.0;
    } else if (point->is_object() && point->contains("Logical")) {
        point = &(*point)["Logical"];
    }
    double xy[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const char* name = i == 0 ? "x" : "y";
        // A non-object point, or one missing a coordinate, is reported as a missing field of "at".
        if (!point->is_object() || !point->contains(name))
            return argError("at", fmt::format("missing field `{}`", name));
        auto number = bridge::convert::f64((*point)[name]);
        if (!number) return argError("at", number.error().message);
        xy[i] = *number * factor;
    }
    return std::optional<platform::PixelPosition>(
        platform::PixelPosition{toPixel(xy[0]), toPixel(xy[1])});
}

} // namespace pensly::commands
