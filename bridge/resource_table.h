#pragma once
// Native objects that a page refers to by id. The page never holds the object
// itself: a command adds it to a table and hands back its resource id, and
// later commands find it again by that id and its kind.
#include "base/result.h"
#include "bridge/page_limits.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>

namespace pensly::bridge {

using ResourceId = std::uint32_t;

// A native object kept for a page. Its dynamic type is its kind: `get<T>`
// finds only entries whose most derived type is exactly T.
class Resource {
public:
    virtual ~Resource() = default;
    // Runs when the page releases the resource by id (not when a table is
    // cleared: the object's destructor is the release there).
    virtual void close() {}
};

// "The resource id <id> is invalid."
std::string invalidResourceId(ResourceId id);

// Where resource ids come from. The default draws four bytes from the
// system's entropy source and ends the process if it cannot.
using RandomSource = std::function<std::uint32_t()>;
std::uint32_t entropyResourceId();

class ResourceTable {
public:
    explicit ResourceTable(RandomSource random = entropyResourceId,
                           std::size_t limit = kMaxResources)
        : random_(std::move(random)), limit_(limit) {}
    ResourceTable(const ResourceTable&) = delete;
    ResourceTable& operator=(const ResourceTable&) = delete;

    // Stores the resource under a fresh random id, unique in this table; an
    // error, and nothing stored, when the table already holds its limit.
    Result<ResourceId> add(std::shared_ptr<Resource> resource);
    template <class T, class... A> Result<ResourceId> emplace(A&&... args) {
        return add(std::make_shared<T>(std::forward<A>(args)...));
    }

    // A shared reference: it stays usable even after the entry is closed.
    Result<std::shared_ptr<Resource>> getAny(ResourceId id) const;
    template <class T> Result<std::shared_ptr<T>> get(ResourceId id) const {
        PENSLY_TRY_ASSIGN(auto found, getAny(id));
        const Resource& object = *found;
        if (typeid(object) != typeid(T)) return fail(invalidResourceId(id));
        return std::static_pointer_cast<T>(std::move(found));
    }

    // Removes the entry and runs its close action.
    Result<void> close(ResourceId id);
    // Removes every entry.
    void clear();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    RandomSource random_;
    std::size_t limit_;
    std::map<ResourceId, std::shared_ptr<Resource>> entries_;
};

// The tables of one application: one for the application, one per window
// label and one per webview label. Window and webview tables are made when
// first asked for and dropped when their window goes away.
class Resources {
public:
    explicit Resources(RandomSource random = entropyResourceId);
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;

    ResourceTable& application() { return *application_; }
    std::shared_ptr<ResourceTable> window(const std::string& label);
    std::shared_ptr<ResourceTable> webview(const std::string& label);

    // Closes `id` in the webview's table, else in its window's table, else in
    // the application table; the error is that of the last attempt.
    Result<void> close(const std::string& webviewLabel, const std::string& windowLabel,
                       ResourceId id);

    void dropWindow(const std::string& label);
    void dropWebview(const std::string& label);

    // At exit: the application table, then each window's, then each webview's.
    void clearAll();

private:
    std::shared_ptr<ResourceTable>
    tableFor(std::map<std::string, std::shared_ptr<ResourceTable>>& tables,
             const std::string& label);

    RandomSource random_;
    std::unique_ptr<ResourceTable> application_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<ResourceTable>> windows_;
    std::map<std::string, std::shared_ptr<ResourceTable>> webviews_;
};

} // namespace pensly::bridge
