#pragma once
// Owning pointer for GObject references: where GLib ownership meets ours.
#include "base/result.h"

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace pensly::platform::gtk {

template <class T> class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns.
    explicit GObjectPtr(T* adopted) : ptr_(adopted) {}
    GObjectPtr(const GObjectPtr& other) : ptr_(other.ptr_) {
        if (ptr_) g_object_ref(ptr_);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~GObjectPtr() {
        if (ptr_) g_object_unref(ptr_);
    }
    static GObjectPtr ref(T* borrowed) {
        if (borrowed) g_object_ref(borrowed);
        return GObjectPtr(borrowed);
    }
    T* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    T* ptr_ = nullptr;
};

// Owning pointers for GLib's other allocations, each freed by the function
// its type names, so that no free is written by hand.
template <auto Free> struct GLibFree {
    template <class T> void operator()(T* p) const noexcept { Free(p); }
};
template <class T, auto Free> using GLibPtr = std::unique_ptr<T, GLibFree<Free>>;
using GCharPtr = GLibPtr<gchar, g_free>;
using GBytesPtr = GLibPtr<GBytes, g_bytes_unref>;
using GErrorPtr = GLibPtr<GError, g_error_free>;
using GStrvPtr = GLibPtr<gchar*, g_strfreev>;

} // namespace pensly::platform::gtk
