/*
 * Keeps page-held resources in tables keyed by random 32-bit ids; each table is guarded by its own
 * mutex and capped at limit_ entries. Resources holds one application table plus tables made on
 * first use for each window label and each webview label. A close by id tries the webview's table,
 * then the window's, then the application's. Removals take entries out under the lock and run
 * close actions or release objects after it.
 */
#include "bridge/resource_table.h"

#include "base/entropy.h"
#include "base/log.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pensly::bridge {

std::string invalidResourceId(ResourceId id) {
    return fmt::format("The resource id {} is invalid.", id);
}

std::uint32_t entropyResourceId() {
    std::array<std::uint8_t, 4> bytes{};
    // When no random bytes can be drawn, the process aborts rather than returning an id.
    if (auto drawn = fillRandom(bytes); !drawn) {
        // Without a random source no id can be made safely; nothing sensible
        // is left to do but stop.
        logLine("failed to get random bytes: " + drawn.error().message);
        std::abort();
    }
    std::uint32_t id = 0;
    // The bytes are read in host byte order, so the same draw gives a different id on a machine of
    // the other byte order.
    std::memcpy(&id, bytes.data(), sizeof id); // the machine's byte order
    return id;
}

Result<ResourceId> ResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    // The cap is checked under the same lock as the insert, so concurrent adds cannot together
    // pass limit_.
    if (entries_.size() >= limit_)
        return fail(
            fmt::format("this page holds {} resources, the most it may; close some first", limit_));
    ResourceId id = random_();
    // A drawn id already in use is drawn again until a free one comes up.
    while (entries_.contains(id))
        id = random_();
    entries_.emplace(id, std::move(resource));
    return id;
}

Result<std::shared_ptr<Resource>> ResourceTable::getAny(ResourceId id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return fail(invalidResourceId(id));
    // The caller gets its own shared_ptr, so the resource stays alive even if it is closed
    // meanwhile.
    return it->second;
}

Result<void> ResourceTable::close(ResourceId id) {
    std::shared_ptr<Resource> removed;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) return fail(invalidResourceId(id));
        removed = std::move(it->second);
        entries_.erase(it);
    }
    // Outside the lock: a close action may use the table again.
    removed->close();
    return ok();
}

void ResourceTable::clear() {
    std::map<ResourceId, std::shared_ptr<Resource>> removed;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the table in one step under the lock; the destructors of the entries in
        // `removed` run when the function returns.
        removed.swap(entries_);
    }
    // The objects are released here, outside the lock.
}

std::size_t ResourceTable::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

Resources::Resources(RandomSource random)
    : random_(std::move(random)), application_(std::make_unique<ResourceTable>(random_)) {}

std::shared_ptr<ResourceTable>
Resources::tableFor(std::map<std::string, std::shared_ptr<ResourceTable>>& tables,
                    const std::string& label) {
    std::lock_guard lock(mutex_);
    // operator[] inserts an empty slot for a new label, which is filled right away, so all callers
    // of one label share one table.
    auto& table = tables[label];
    if (!table) table = std::make_shared<ResourceTable>(random_);
    return table;
}

std::shared_ptr<ResourceTable> Resources::window(const std::string& label) {
    return tableFor(windows_, label);
}

std::shared_ptr<ResourceTable> Resources::webview(const std::string& label) {
    return tableFor(webviews_, label);
}

Result<void> Resources::close(const std::string& webviewLabel, const std::string& windowLabel,
                              ResourceId id) {
    // The tables are looked up under the lock and closed after it. A failing close leaves its
    // table as it was, so the id moves on from the webview table to the window table to the
    // application table, and the application table's error is the one returned.
    std::shared_ptr<ResourceTable> ofWebview, ofWindow;
    {
        std::lock_guard lock(mutex_);
        if (auto it = webviews_.find(webviewLabel); it != webviews_.end()) ofWebview = it->second;
        if (auto it = windows_.find(windowLabel); it != windows_.end()) ofWindow = it->second;
    }
    // A table that was never made holds nothing: it fails like an empty one.
    if (ofWebview && ofWebview->close(id)) return ok();
    if (ofWindow && ofWindow->close(id)) return ok();
    return application_->close(id);
}

void Resources::dropWindow(const std::string& label) {
    std::shared_ptr<ResourceTable> gone;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        gone = std::move(it->second);
        windows_.erase(it);
    }
    // The table leaves the map before it is cleared, so a later table for the same label starts
    // empty; holders of the old pointer keep a cleared table.
    gone->clear();
}

void Resources::dropWebview(const std::string& label) {
    std::shared_ptr<ResourceTable> gone;
    {
        std::lock_guard lock(mutex_);
        auto it = webviews_.find(label);
        if (it == webviews_.end()) return;
        gone = std::move(it->second);
        webviews_.erase(it);
    }
    gone->clear();
}

void Resources::clearAll() {
    // Tables stay registered and only their entries go; each window and webview table is cleared
    // outside the Resources lock.
    application_->clear();
    std::vector<std::shared_ptr<ResourceTable>> windows, webviews;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [_, table] : windows_)
            windows.push_back(table);
        for (const auto& [_, table] : webviews_)
            webviews.push_back(table);
    }
    for (const auto& table : windows)
        table->clear();
    for (const auto& table : webviews)
        table->clear();
}

} // namespace pensly::bridge
