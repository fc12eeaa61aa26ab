#pragma once
#include "platform/gtk/gobject_ptr.h"
#include "platform/webview_base.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace pensly::platform::gtk {

class GtkWebviewImpl final : public WebviewBase {
public:
    static Result<std::unique_ptr<GtkWebviewImpl>> create(WebviewSpec spec);
    ~GtkWebviewImpl() override;

    void evaluateScript(const std::string& script) override;
    std::string currentUrl() const override;
    PixelPosition position() const override;
    PixelSize size() const override;
    void editingCommand(EditingCommand command) override;
    void reload() override;

    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
    // The button press the view has not yet seen released, if any: a menu
    // shown for it must know, or the release would close it at once.
    GdkEvent* heldPress() const { return press_.get(); }

private:
    explicit GtkWebviewImpl(WebviewSpec spec);
    void connectSignals();

    // File drags from other programs, reported instead of handed to the page.
    struct FileDrag {
        bool entered = false;
        bool dropping = false;
        bool haveFiles = false;
        std::vector<std::string> paths;
        PixelPosition position;
        guint pendingLeave = 0;
    };
    static gboolean onDragMotion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer);
    static void onDragLeave(GtkWidget*, GdkDragContext*, guint time, gpointer);
    static gboolean onDragDrop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer);
    static void onDragData(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*,
                           guint info, guint time, gpointer);
    void report(DragEvent::Kind kind);
    void resetDrag();
    static gboolean onButton(GtkWidget*, GdkEvent*, gpointer);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer);
    static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                    gpointer);

    FileDrag drag_;
    GLibPtr<GdkEvent, gdk_event_free> press_;
    GObjectPtr<WebKitWebView> view_;
    GObjectPtr<WebKitUserContentManager> content_;
};

} // namespace pensly::platform::gtk
