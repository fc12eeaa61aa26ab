/*
 * Wraps each source in a WebKit user script that is injected into the top frame at document start,
 * and adds the scripts to the content manager in order.
 */
#include "platform/gtk/user_scripts.h"

#include "platform/gtk/gobject_ptr.h"

namespace pensly::platform::gtk {

void addUserScripts(WebKitUserContentManager* content, const std::vector<std::string>& sources,
                    const char* world) {
    using UserScriptPtr = GLibPtr<WebKitUserScript, webkit_user_script_unref>;
    for (const auto& source : sources) {
        // No allow or block lists are given, so each script applies to every URL; a null world
        // selects the page's own world.
        UserScriptPtr script(
            world ? webkit_user_script_new_for_world(
                        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
                  : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                           nullptr));
        // The manager keeps its own reference, so the handle drops ours at the end of each pass.
        webkit_user_content_manager_add_script(content, script.get());
    }
}

} // namespace pensly::platform::gtk
