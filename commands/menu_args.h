#pragma once
// The arguments of one menu call: the objects it names by resource id, the
// options of new objects (built into nodes), icons, the target window and a
// popup position. Every error is the text the page sees.
#include "base/result.h"
#include "bridge/dispatcher.h"
#include "commands/menu_tree.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::commands {

class MenuCall {
public:
    MenuCall(const bridge::Invocation& call, bridge::Host& host,
             std::shared_ptr<bridge::ResourceTable> table, std::shared_ptr<MenuChannels> channels,
             const std::string& appName);

    const bridge::Invocation& call;
    const bridge::Args args;

    // Replies naming an object: [rid, id] and [rid, id, kind].
    // The node added to the page's resource table, as the page receives it.
    Result<nlohmann::json> pair(const std::shared_ptr<MenuNode>& node) const;
    Result<nlohmann::json> triple(const std::shared_ptr<MenuNode>& node) const;

    static Result<platform::Accelerator> readAccelerator(const std::string& text);
    static Result<MenuKind> readKind(const nlohmann::json& value);

    // The object named by "rid" and, unless the command implies it, "kind".
    Result<std::shared_ptr<MenuNode>> object(std::optional<MenuKind> implied) const;
    // [rid, kind] of an existing object.
    Result<std::shared_ptr<MenuNode>> existing(const nlohmann::json& value,
                                               std::string_view key) const;
    // An image resource id or {rgba, width, height}; null for none.
    Result<std::optional<platform::RgbaImage>> icon(const nlohmann::json& value,
                                                    std::string_view key) const;

    // The following read and build nodes: the caller holds the family's lock.
    // Children as a list, or a single child; each is [rid, kind] of an
    // existing object or the options of a new one.
    Result<std::vector<std::shared_ptr<MenuNode>>>
    children(const nlohmann::json& value, std::string_view key, std::size_t depth) const;
    // A new object of `kind` from its options; `handler` hears its activations.
    Result<std::shared_ptr<MenuNode>> build(MenuKind kind, const nlohmann::json& options,
                                            std::string_view key, std::size_t depth,
                                            std::optional<bridge::StreamChannel> handler) const;
    // Adding `child` to `parent` must keep the menus a tree of submenus
    // without loops, and a menu bar is never an item.
    static Result<void> admissible(const MenuNode& parent, const MenuNode& child);

    // The window named by "window" (absent, null or empty: the caller's).
    Result<platform::Window*> window() const;
    // "at": {x, y} or {"Logical": {x, y}} in logical points, or
    // {"Physical": {x, y}} in device pixels; null: where the system puts it.
    Result<std::optional<platform::PixelPosition>> position(double scale) const;

private:
    std::unexpected<Error> argError(std::string_view key, std::string_view reason) const;
    Result<std::shared_ptr<MenuNode>> lookup(bridge::ResourceId rid,
                                             std::optional<MenuKind> kind) const;
    template <class T>
    Result<std::optional<T>> field(const nlohmann::json& options, const char* name,
                                   Result<T> (*read)(const nlohmann::json&),
                                   std::string_view key) const;
    Result<std::pair<platform::StandardItem, std::optional<AboutMetadata>>>
    predefined(const nlohmann::json& options, std::string_view key) const;
    Result<std::shared_ptr<MenuNode>> child(const nlohmann::json& value, std::string_view key,
                                            std::size_t depth) const;

    bridge::Host& host_;
    std::shared_ptr<bridge::ResourceTable> table_;
    std::shared_ptr<MenuChannels> channels_;
    const std::string& appName_;
};

} // namespace pensly::commands
