/*
 * The WebKitGTK backend of the webview: create builds a WebKitWebView on a web context shared per
 * data folder, gives it user scripts and a message handler that can reply, and connects its
 * signals to static handlers that get the GtkWebviewImpl as user data. Custom scheme requests, new
 * windows, downloads, script dialogs, media permissions and ended content processes go to the
 * callbacks in the spec's rules, while load events and script messages go to WebviewBase.
 * Spell-check dictionaries load on the first key, button or drag. External file drags are tracked
 * in drag_ across the motion, leave, drop and data signals. The destructor removes the view's back
 * pointer and handlers before it releases the view and then the content manager.
 */
#include "platform/gtk/gtk_webview.h"

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gpu.h"
#include "platform/gtk/main_context.h"
#include "platform/gtk/post_reply.h"
#include "platform/gtk/scheme_reply.h"
#include "platform/gtk/toolkit_allocations.h"
#include "platform/gtk/user_scripts.h"
#include "platform/request_limits.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pensly::platform::gtk {

namespace {

// Key for the back pointer from a view to its GtkWebviewImpl. create sets it and the destructor
// clears it, so a request that arrives after the webview is gone finds no owner.
constexpr const char* webviewKey = "pensly-webview";

// Null for a null view, and for a view whose back pointer was never set or has been cleared.
GtkWebviewImpl* owner(WebKitWebView* view) {
    return view ? static_cast<GtkWebviewImpl*>(g_object_get_data(G_OBJECT(view), webviewKey))
                : nullptr;
}

// Every custom scheme: requests go to the handler the owning webview gave for
// the scheme; the reply may come from any thread and is finished on the main
// thread.
void onScheme(WebKitURISchemeRequest* request, gpointer data) {
    // The scheme name that contextFor gave at registration; it lives in the static contexts map,
    // which is never emptied, so the pointer stays valid for the whole process.
    const auto& name = *static_cast<const std::string*>(data);
    // The handler is looked up in the owning webview's spec at request time, and with repeated
    // names the last match wins. A context is shared, so a webview whose spec lacks a scheme that
    // another webview registered gets the not-found answer.
    GtkWebviewImpl* view = owner(webkit_uri_scheme_request_get_web_view(request));
    const SchemeSpec* scheme = nullptr;
    if (view)
        for (const auto& candidate : view->spec().schemes)
            if (candidate.name == name) scheme = &candidate;
    // The request is answered at once when the view is gone, its spec lists no such scheme, or the
    // handler is empty.
    if (!scheme || !scheme->handler) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    SchemeRequest r;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    r.method = method ? method : "GET";
    r.uri = webkit_uri_scheme_request_get_uri(request);
    // Headers are copied in the order soup gives them, and a repeated header stays as separate
    // entries.
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* header, const char* value, gpointer out) {
                static_cast<Headers*>(out)->emplace_back(header, value);
            },
            &r.headers);
    }
    // A counted reference keeps the request alive after this callback returns, since the handler
    // may read the body and answer later. Both closures below share it.
    auto held = GObjectPtr<WebKitURISchemeRequest>::ref(request);
    // The body is read only when the handler asks for it; a request without a body stream gives an
    // empty vector.
    r.readBody = [held] {
        GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(held.get()));
        if (!body) return std::vector<std::uint8_t>{};
        return WebviewBase::readBody([&](std::uint8_t* buffer, std::size_t size) {
            return static_cast<std::ptrdiff_t>(
                g_input_stream_read(body.get(), buffer, size, nullptr, nullptr));
        });
    };
    // WebviewBase::responder posts the answer through postToMain, so finishSchemeRequest runs on
    // the main thread whichever thread the handler answers from.
    SchemeResponder respond = WebviewBase::responder(postToMain, [held](SchemeResponse response) {
        finishSchemeRequest(held.get(), std::move(response));
    });
    scheme->handler(std::move(r), std::move(respond));
}

// Spell checking in editable fields, as the system webview of macOS does by
// default, in the user's languages: the locale's names without encoding or
// modifier ("de_CH", "de"), never "C". Languages without a dictionary are
// left out by WebKit; with none left it uses its default.
void setSpellingLanguages(WebKitWebContext* context) {
    // For a list such as "de_CH.UTF-8", "de_CH", "de.UTF-8", "de", "C", this keeps "de_CH" and
    // "de".
    std::vector<std::string> names;
    for (const char* const* name = g_get_language_names(); *name; ++name) {
        std::string_view text(*name);
        if (text == "C" || text == "POSIX" || text.find_first_of(".@") != std::string_view::npos)
            continue;
        names.emplace_back(text);
    }
    // The strings stay in names while WebKit reads the pointers. The array ends with a null, so
    // with no names left it holds only that null.
    std::vector<const char*> languages;
    for (const auto& name : names)
        languages.push_back(name.c_str());
    languages.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, languages.data());
}

// Setting the languages loads their dictionaries into this process (some
// 9 MiB for one English dictionary, and 30-120 ms of the main thread that
// would delay the first page at start-up), which a page nobody writes into
// never uses. They are loaded on the first input that can put text into the
// page: a key (before it reaches the page, so the first word typed is
// checked), a button (a paste from the context menu or the X11 selection)
// or a drag over the view (a dropped text).
constexpr const char* spellingLoadedKey = "pensly-spelling-languages";

void loadSpellingLanguages(GtkWidget* widget) {
    WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(widget));
    // The flag sits on the context, not the view, so webviews that share a folder's context load
    // the dictionaries once. It is set before loading, so the load is tried only once.
    if (g_object_get_data(G_OBJECT(context), spellingLoadedKey)) return;
    g_object_set_data(G_OBJECT(context), spellingLoadedKey, GINT_TO_POINTER(1));
    setSpellingLanguages(context);
}

// Connected to key-press-event and also called from onButton for presses.
gboolean onInputEvent(GtkWidget* widget, GdkEvent*, gpointer) {
    loadSpellingLanguages(widget);
    return FALSE; // the event goes on to the page
}

// Connected ahead of onDragMotion on drag-motion. Returning FALSE lets onDragMotion run after it,
// so the languages load even for drags that onDragMotion claims.
gboolean onDragOver(GtkWidget* widget, GdkDragContext*, gint, gint, guint, gpointer) {
    loadSpellingLanguages(widget);
    return FALSE; // the drag goes on to the page and the file-drop handling
}

// One web context per data folder, created on first use. A scheme is
// registered on a context once, with the flags of its first webview.
struct Context {
    // Created once, on the first call for its folder, and never released.
    WebKitWebContext* context = nullptr;
    // Each name gets its own heap string because WebKit keeps a pointer to it as the handler data
    // with no destroy function, so the string must never move or be freed.
    std::map<std::string, std::unique_ptr<const std::string>> schemes; // name -> handler data
};

WebKitWebContext* contextFor(const std::string& dataDirectory,
                             const std::vector<SchemeSpec>& schemes) {
    // Keyed by data folder; the empty folder gets a context made by webkit_web_context_new with
    // WebKit's default storage.
    static std::map<std::string, Context> contexts;
    Context& entry = contexts[dataDirectory];
    if (!entry.context) {
        if (dataDirectory.empty()) {
            entry.context = webkit_web_context_new();
        } else {
            // A given folder keeps its data at the top level, its cache in "cache" and its cookies
            // in "cookies.sqlite".
            std::string cache = dataDirectory + "/cache";
            GObjectPtr<WebKitWebsiteDataManager> data(
                webkit_website_data_manager_new("base-data-directory", dataDirectory.c_str(),
                                                "base-cache-directory", cache.c_str(), nullptr));
            entry.context = webkit_web_context_new_with_website_data_manager(data.get());
            WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(entry.context);
            std::string cookieFile = dataDirectory + "/cookies.sqlite";
            webkit_cookie_manager_set_persistent_storage(cookies, cookieFile.c_str(),
                                                         WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        }
        // Checking is switched on here, but the languages are set only on the first input (see
        // loadSpellingLanguages).
        webkit_web_context_set_spell_checking_enabled(entry.context, TRUE);
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(entry.context);
    // A name is registered once per context, with the secure and CORS flags of the first spec that
    // lists it. If a first webview in "/d" lists "app" as secure and a second lists it as not
    // secure, it stays secure.
    for (const auto& scheme : schemes) {
        if (entry.schemes.contains(scheme.name)) continue;
        auto name = std::make_unique<const std::string>(scheme.name);
        webkit_web_context_register_uri_scheme(entry.context, name->c_str(), onScheme,
                                               const_cast<std::string*>(name.get()), nullptr);
        if (scheme.secure)
            webkit_security_manager_register_uri_scheme_as_secure(security, name->c_str());
        if (scheme.corsEnabled)
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name->c_str());
        entry.schemes.emplace(scheme.name, std::move(name));
    }
    return entry.context;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
    // The rules are read when the decision comes, from the webview given at connection.
    const WebviewRules& rules = static_cast<GtkWebviewImpl*>(data)->spec().rules;
    switch (type) {
    // The rule only hears of the address, which is empty when the request has none. The decision
    // is always ignored, and onCreate returns no view either.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (rules.newWindow) rules.newWindow(uri ? uri : "");
        // This backend opens no windows for pages.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Types WebKit can show go on by its default handling. Any other type is downloaded only
        // when the download rule accepts its MIME type; without that rule it is ignored.
        if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
        WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
        const char* mime = answer ? webkit_uri_response_get_mime_type(answer) : nullptr;
        if (rules.download && rules.download(mime ? mime : ""))
            webkit_policy_decision_download(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    default:
        return FALSE; // every navigation is allowed
    }
}

// Returning no widget means WebKit creates no view for a page's window request.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    const WebviewRules& rules = static_cast<GtkWebviewImpl*>(data)->spec().rules;
    // Without a rule, FALSE leaves the dialog to WebKit's default handling.
    if (!rules.scriptDialog) return FALSE;
    const char* message = webkit_script_dialog_get_message(dialog);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        rules.scriptDialog(ScriptDialogKind::Alert, message ? message : "");
        break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        // The page receives whatever the rule's answer says in confirmed.
        webkit_script_dialog_confirm_set_confirmed(
            dialog,
            rules.scriptDialog(ScriptDialogKind::Confirm, message ? message : "").confirmed);
        break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(
            dialog,
            rules.scriptDialog(ScriptDialogKind::BeforeUnload, message ? message : "").confirmed);
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        // Unanswered, the prompt gives the page null.
        auto answer = rules.scriptDialog(ScriptDialogKind::Prompt, message ? message : "");
        if (answer.text) webkit_script_dialog_prompt_set_text(dialog, answer.text->c_str());
        break;
    }
    }
    // TRUE marks every dialog kind as handled, so WebKit shows none of its own; an alert's answer
    // is not used.
    return TRUE;
}

gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE; // default: deny
    const WebviewRules& rules = static_cast<GtkWebviewImpl*>(data)->spec().rules;
    // Media requests are denied when no media rule is given.
    if (!rules.media) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    MediaRequest asked{webkit_user_media_permission_is_for_audio_device(media) != FALSE,
                       webkit_user_media_permission_is_for_video_device(media) != FALSE};
    // The first decision counts.
    auto held = std::make_shared<GObjectPtr<WebKitPermissionRequest>>(
        GObjectPtr<WebKitPermissionRequest>::ref(request));
    // The rule may answer later or more than once. The shared holder is emptied by the first call,
    // so later calls and copies of the callback reach WebKit no more; until then it keeps the
    // request alive.
    rules.media(asked, [held](bool allow) {
        if (!*held) return;
        if (allow)
            webkit_permission_request_allow(held->get());
        else
            webkit_permission_request_deny(held->get());
        *held = GObjectPtr<WebKitPermissionRequest>();
    });
    return TRUE;
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<GtkWebviewImpl*>(data);
    // The rule receives the webview itself.
    if (self->spec().rules.contentProcessEnded) self->spec().rules.contentProcessEnded(*self);
}

} // namespace

// Load events become WebviewBase's started, committed and ended calls; the other events, such as a
// redirect, change nothing.
void GtkWebviewImpl::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWebviewImpl*>(data);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        self->loadStarted();
        break;
    case WEBKIT_LOAD_COMMITTED: {
        // Read at the commit: from the start of a load on, the view's
        // address already names the document being loaded.
        const char* uri = webkit_web_view_get_uri(view);
        self->loadCommitted(uri ? uri : "");
        // documentCommitted hears of the commit after WebviewBase has recorded it.
        if (self->spec().documentCommitted) self->spec().documentCommitted(uri ? uri : "");
        break;
    }
    case WEBKIT_LOAD_FINISHED:
        self->loadEnded();
        break;
    default:
        break;
    }
}

namespace {
// A string's length in UTF-16 units, read without copying it.
std::size_t stringLength(JSCValue* value) {
    // Reads the JavaScript "length" property, so "héllo" gives 5 and a character outside the basic
    // plane counts 2. A missing or non-number length gives the largest size_t.
    GObjectPtr<JSCValue> length(jsc_value_object_get_property(value, "length"));
    return length && jsc_value_is_number(length.get())
               ? static_cast<std::size_t>(jsc_value_to_double(length.get()))
               : static_cast<std::size_t>(-1);
}
} // namespace

gboolean GtkWebviewImpl::onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                         WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkWebviewImpl*>(data);
    // The reply is wrapped before the type check, so a message that is not a string is dropped
    // with its answer when this returns, without reaching messagePosted.
    auto held = std::make_shared<PostReply>(reply, jsc_value_get_context(value));
    // Each copy of the answer shares one PostReply, which lives as long as any copy does.
    MessageAnswer answer = [held](std::string text) { held->settle(std::move(text)); };
    if (!jsc_value_is_string(value)) return TRUE;
    // The handler lives in the shell's own world, which runs in the main
    // frame only; WebKitGTK names no sender, so the message is the committed
    // main-frame document's.
    self->messagePosted(
        true, std::nullopt, stringLength(value),
        [value] {
            // The text is copied out only if messagePosted calls this, after it has been given the
            // length.
            GCharPtr text(jsc_value_to_string(value));
            return std::string(text ? text.get() : "");
        },
        std::move(answer));
    return TRUE;
}

// Only stores the spec; the view and its signals are made by create.
GtkWebviewImpl::GtkWebviewImpl(WebviewSpec spec) : WebviewBase(std::move(spec)) {}

// The order is needed: the context and content manager are handed to the view when it is built,
// and the URI is loaded last, after the signals are connected, so the first load events are seen.
Result<std::unique_ptr<GtkWebviewImpl>> GtkWebviewImpl::create(WebviewSpec spec) {
    std::unique_ptr<GtkWebviewImpl> self(new GtkWebviewImpl(std::move(spec)));
    WebKitWebContext* context = contextFor(self->spec_.dataDirectory, self->spec_.schemes);
    self->content_ = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    addUserScripts(self->content_.get(), self->spec_.shellWorldScripts, kShellWorld);
    addUserScripts(self->content_.get(), self->spec_.userScripts);
    // With an empty name no handler is registered and pages can post nothing.
    if (!self->spec_.messageHandlerName.empty()) {
        const std::string& name = self->spec_.messageHandlerName;
        // The detail after "::" limits the signal to messages for this handler name.
        g_signal_connect(self->content_.get(),
                         ("script-message-with-reply-received::" + name).c_str(),
                         G_CALLBACK(onScriptMessage), self.get());
        // In the shell's own world only: no page or frame script reaches it.
        // Each post is a promise there, which the shell may settle with the
        // answer (quicker than a script evaluated for it).
        webkit_user_content_manager_register_script_message_handler_with_reply(
            self->content_.get(), name.c_str(), kShellWorld);
    }

    GObjectPtr<WebKitSettings> owned(webkit_settings_new());
    WebKitSettings* settings = owned.get();
    webkit_settings_set_enable_developer_extras(settings, self->spec_.developerExtras);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // A page reached through the history is a new document that subscribes
    // again: the shell drops what a document held when the next one commits.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Without a GPU render node WebKit is told never to use hardware acceleration.
    if (!haveRenderNode())
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    WebKitWebView* view = nullptr;
    {
        [[maybe_unused]] ToolkitAllocations toolkit;
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", self->content_.get(),
                                            "settings", settings, nullptr));
    }
    if (!view) return fail("failed to create the webview");
    // A new GtkWidget starts with a floating reference; sinking it gives view_ a full reference,
    // so the view outlives its removal from any container.
    self->view_ = GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
    // The heap address of the impl does not change when the unique_ptr is returned, so this
    // pointer stays valid until the destructor clears it.
    g_object_set_data(G_OBJECT(self->view_.get()), webviewKey, self.get());
    self->connectSignals();
    webkit_web_view_load_uri(self->view_.get(), self->spec_.url.c_str());
    return self;
}

namespace {
// Only drags of files from other programs are taken over; drags inside the
// page stay the page's.
bool isExternalFileDrag(GdkDragContext* context) {
    // GTK gives a source widget only for drags that start in this process.
    if (gtk_drag_get_source_widget(context)) return false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        GCharPtr name(gdk_atom_name(GDK_POINTER_TO_ATOM(t->data)));
        if (g_strcmp0(name.get(), "text/uri-list") == 0) return true;
    }
    return false;
}

// The answer arrives later in drag-data-received, which onDragData handles.
void requestUris(GtkWidget* widget, GdkDragContext* context, guint time) {
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}
} // namespace

// Does nothing without a drag callback; each event carries the current paths and position.
void GtkWebviewImpl::report(DragEvent::Kind kind) {
    if (!spec_.drag) return;
    DragEvent event;
    event.kind = kind;
    event.paths = drag_.paths;
    event.position = drag_.position;
    spec_.drag(event);
}

void GtkWebviewImpl::resetDrag() {
    // The pending idle leave is cancelled first, so it cannot run on a new drag's state or after
    // the webview is gone.
    if (drag_.pendingLeave) g_source_remove(drag_.pendingLeave);
    drag_ = FileDrag{};
}

gboolean GtkWebviewImpl::onDragMotion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                      guint time, gpointer data) {
    auto* self = static_cast<GtkWebviewImpl*>(data);
    if (!isExternalFileDrag(context)) return FALSE;
    // A motion after a leave means the pointer came back before the idle ran, so the leave is
    // dropped and the drag goes on.
    if (self->drag_.pendingLeave) {
        g_source_remove(self->drag_.pendingLeave);
        self->drag_.pendingLeave = 0;
    }
    int scale = gtk_widget_get_scale_factor(widget);
    // Device pixels: at (100, 40) with scale 2 this is (200, 80).
    self->drag_.position = {x * scale, y * scale};
    // The first motion asks for the paths and Enter is reported when they arrive. Later motions
    // report Over only after that, so motions before the data come are not reported.
    if (!self->drag_.entered) {
        self->drag_.entered = true;
        requestUris(widget, context, time); // "enter" goes out with the paths
    } else if (self->drag_.haveFiles) {
        self->report(DragEvent::Kind::Over);
    }
    // The drag is accepted as a copy, and TRUE keeps WebKit from handling the motion.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void GtkWebviewImpl::onDragLeave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* self = static_cast<GtkWebviewImpl*>(data);
    if (!self->drag_.entered || !isExternalFileDrag(context)) return;
    // Stopping the emission keeps WebKit's own drag-leave handling from running for a drag taken
    // over here.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // A drop is announced by a leave first: decide on the next turn.
    if (!self->drag_.pendingLeave)
        self->drag_.pendingLeave = g_idle_add(
            [](gpointer d) {
                auto* view = static_cast<GtkWebviewImpl*>(d);
                view->drag_.pendingLeave = 0;
                if (!view->drag_.dropping) {
                    if (view->drag_.haveFiles) view->report(DragEvent::Kind::Leave);
                    view->resetDrag();
                }
                return G_SOURCE_REMOVE;
            },
            self);
}

gboolean GtkWebviewImpl::onDragDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                    guint time, gpointer data) {
    auto* self = static_cast<GtkWebviewImpl*>(data);
    // Drops of page-internal drags go to WebKit. The Drop report waits for the data asked for
    // here.
    if (!isExternalFileDrag(context)) return FALSE;
    int scale = gtk_widget_get_scale_factor(widget);
    self->drag_.position = {x * scale, y * scale};
    self->drag_.dropping = true;
    requestUris(widget, context, time);
    return TRUE;
}

void GtkWebviewImpl::onDragData(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* self = static_cast<GtkWebviewImpl*>(data);
    // Data this code did not ask for, such as WebKit's own requests, is left to WebKit before the
    // emission is stopped.
    if (!self->drag_.entered && !self->drag_.dropping) return;
    if (!isExternalFileDrag(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (GStrvPtr uris{gtk_selection_data_get_uris(selection)}) {
        for (gchar** uri = uris.get(); *uri; ++uri)
            if (GCharPtr path{g_filename_from_uri(*uri, nullptr, nullptr)})
                paths.emplace_back(path.get());
    }
    self->drag_.paths = std::move(paths);
    // A drop reports Drop, tells GTK it succeeded without deleting the source, and resets, which
    // also cancels the leave that came before the drop. Otherwise the first data reports Enter
    // once.
    if (self->drag_.dropping) {
        self->report(DragEvent::Kind::Drop);
        gtk_drag_finish(context, TRUE, FALSE, time);
        self->resetDrag();
    } else if (!self->drag_.haveFiles) {
        self->drag_.haveFiles = true;
        self->report(DragEvent::Kind::Enter);
    }
}

gboolean GtkWebviewImpl::onButton(GtkWidget* widget, GdkEvent* event, gpointer data) {
    auto* self = static_cast<GtkWebviewImpl*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
        onInputEvent(widget, event, data);
        // The press is copied and kept until the next button event. Any other type clears it, a
        // release as well as a double or triple press, whose type differs.
        self->press_.reset(gdk_event_copy(event));
    } else {
        self->press_.reset();
    }
    return FALSE; // the button goes on to the page
}

void GtkWebviewImpl::connectSignals() {
    // Handlers run in the order they are connected, so onDragOver, which always returns FALSE,
    // runs before onDragMotion can claim the motion.
    g_signal_connect(view_.get(), "drag-motion", G_CALLBACK(onDragOver), this);
    g_signal_connect(view_.get(), "drag-motion", G_CALLBACK(onDragMotion), this);
    g_signal_connect(view_.get(), "drag-leave", G_CALLBACK(onDragLeave), this);
    g_signal_connect(view_.get(), "drag-drop", G_CALLBACK(onDragDrop), this);
    g_signal_connect(view_.get(), "drag-data-received", G_CALLBACK(onDragData), this);
    g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_.get(), "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view_.get(), "script-dialog", G_CALLBACK(onScriptDialog), this);
    g_signal_connect(view_.get(), "permission-request", G_CALLBACK(onPermission), this);
    g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(onWebProcessTerminated),
                     this);
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_.get(), "key-press-event", G_CALLBACK(onInputEvent), this);
    g_signal_connect(view_.get(), "button-press-event", G_CALLBACK(onButton), this);
    g_signal_connect(view_.get(), "button-release-event", G_CALLBACK(onButton), this);
}

GtkWebviewImpl::~GtkWebviewImpl() {
    // Cancels a pending idle leave, which holds a raw pointer to this.
    resetDrag();
    if (view_) {
        // Clears the back pointer, so scheme requests still in flight get the not-found answer
        // instead of a dangling owner.
        g_object_set_data(G_OBJECT(view_.get()), webviewKey, nullptr);
        g_signal_handlers_disconnect_by_data(view_.get(), this);
    }
    if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
    // The view goes first, then the content manager it was given.
    view_ = {};
    content_ = {};
}

void GtkWebviewImpl::evaluateScript(const std::string& script) {
    if (!view_) return;
    // Fire and forget: there is no callback, so results and errors are dropped. Without a view it
    // does nothing.
    webkit_web_view_evaluate_javascript(view_.get(), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

std::string GtkWebviewImpl::currentUrl() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_.get()) : nullptr;
    // Empty when there is no view or the view has no address yet.
    return uri ? uri : "";
}

PixelPosition GtkWebviewImpl::position() const {
    GtkWidget* w = widget();
    GtkAllocation a{};
    gtk_widget_get_allocation(w, &a);
    int scale = gtk_widget_get_scale_factor(w);
    // The allocation's origin, which GTK gives relative to the parent, in device pixels.
    return {a.x * scale, a.y * scale};
}

PixelSize GtkWebviewImpl::size() const {
    GtkWidget* w = widget();
    int scale = gtk_widget_get_scale_factor(w);
    // At scale 2 an allocation of 400 by 300 gives 800 by 600.
    return {static_cast<std::uint32_t>(gtk_widget_get_allocated_width(w) * scale),
            static_cast<std::uint32_t>(gtk_widget_get_allocated_height(w) * scale)};
}

void GtkWebviewImpl::reload() {
    if (view_) webkit_web_view_reload(view_.get());
}

void GtkWebviewImpl::editingCommand(EditingCommand command) {
    const char* name = nullptr;
    switch (command) {
    case EditingCommand::Undo:
        name = WEBKIT_EDITING_COMMAND_UNDO;
        break;
    case EditingCommand::Redo:
        name = WEBKIT_EDITING_COMMAND_REDO;
        break;
    case EditingCommand::Cut:
        name = WEBKIT_EDITING_COMMAND_CUT;
        break;
    case EditingCommand::Copy:
        name = WEBKIT_EDITING_COMMAND_COPY;
        break;
    case EditingCommand::Paste:
        name = WEBKIT_EDITING_COMMAND_PASTE;
        break;
    case EditingCommand::SelectAll:
        name = WEBKIT_EDITING_COMMAND_SELECT_ALL;
        break;
    }
    // A command value outside the switch leaves the name null and does nothing.
    if (view_ && name) webkit_web_view_execute_editing_command(view_.get(), name);
}

} // namespace pensly::platform::gtk
