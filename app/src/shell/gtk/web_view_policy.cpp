/*
 * Serves the app's own scheme from the asset server and installs the per-view guards. serve
 * answers each scheme request: it refuses anything that is not the internal URL, and otherwise
 * wraps the asset body in a memory stream with its content type and an optional
 * Content-Security-Policy header. apply_view_policy sets the view's settings and connects the
 * signal handlers, passing the ExternalOpener by address to the navigation and new-window
 * handlers, so the opener must outlive the view. Navigations go through on_navigation, and new
 * windows go only to on_new_window, never to a view. Permissions are denied except for a
 * video-only camera request from the app's own page.
 */
#include "web_view_policy.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <iostream>

#include "zolve/shell/browser_keys.hpp"
#include "zolve/shell/web_footprint.hpp"

namespace zolve::shell {

namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* assets = static_cast<const assets::AssetServer*>(data);
    const auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
    // A URL that fails to parse or is not internal ends as NOT_FOUND without reaching the assets.
    if (!url || !is_internal_url(*url)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                            "only zolve://localhost/ is served");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Looks up by the request's path, not the whole URL; on failure, the error's message becomes
    // the page's error text.
    auto served = assets->serve(webkit_uri_scheme_request_get_path(request));
    if (!served) {
        GError* error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // g_bytes_new copies the body, so the stream does not depend on served after this function
    // returns.
    GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->body.size()));
    const std::string content_type(served->content_type);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    if (served->security_policy) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    served->security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Drops this function's own references once the response is handed over. The headers are not
    // freed here, because set_http_headers takes them.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

const char* request_uri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // Returns an empty string for a missing request or URI, so on_navigation and on_new_window
    // always get a valid C string.
    return uri ? uri : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* opener = static_cast<ExternalOpener*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // The decision does not say which frame navigates, so every
            // frame's navigation passes the guard (the page's policy keeps
            // frames on its own origin).
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            // Returning TRUE in each case settles the decision here rather than leaving it to
            // WebKit's default handling.
            if (on_navigation(request_uri(action), *opener) == NavigationDecision::allow) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            on_new_window(request_uri(action), *opener);
            // The link goes to on_new_window, and the new-window action itself is always ignored,
            // so the view opens no second window.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            webkit_policy_decision_use(decision);
            return TRUE;
    }
    // Any other decision type falls through to WebKit's default handling.
    return FALSE;
}

// window.open() asks for a view here without passing the policy decision.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    on_new_window(request_uri(action), *static_cast<ExternalOpener*>(data));
    // Returning null tells WebKit no view was made, so window.open gets no window.
    return nullptr;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
    // TRUE stops the key from reaching the web view, which turns off the browser shortcuts that
    // is_browser_key matches.
    return is_browser_key(event->keyval, event->state) ? TRUE : FALSE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    constexpr WebKitContextMenuAction kRemoved[] = {
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
    };
    // Iterates a copy because webkit_context_menu_remove changes the menu's own item list.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* item = items; item != nullptr; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        const auto action = webkit_context_menu_item_get_stock_action(entry);
        if (std::ranges::find(kRemoved, action) != std::end(kRemoved)) {
            webkit_context_menu_remove(menu, entry);
        }
    }
    g_list_free(items);
    // If every item was removed, TRUE suppresses the empty menu; otherwise the trimmed menu is
    // shown.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    // The QR scanner's camera, for our own page only; nothing else.
    const auto page = parse_url(webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "");
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && page && is_internal_url(*page) &&
        page->scheme == kAppScheme) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_display_device(media)) {
            webkit_permission_request_allow(request);
            return TRUE;
        }
    }
    // Every request not allowed above, such as geolocation or notifications, is denied explicitly
    // rather than left pending.
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) {
    return TRUE;  // handled: nothing is printed
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const assets::AssetServer& assets) {
    const std::string scheme(kAppScheme);
    // The asset server is passed as the callback's data without ownership, so it must outlive the
    // context.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                           const_cast<assets::AssetServer*>(&assets), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marking the scheme secure lets the page use features limited to secure contexts, such as
    // getUserMedia for the camera.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

void apply_view_policy(WebWindow& window, ExternalOpener& opener) {
    WebKitWebView* view = window.view();
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Turning developer extras off removes the web inspector.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_caret_browsing(settings, FALSE);
    apply_web_footprint(settings);
    // The QR scanner's camera; without it the page has no mediaDevices at
    // all. Who gets the camera is decided per request below.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // Lets window.open reach `create`, which opens the URL outside and refuses.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &opener);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &opener);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);
    g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
    // g_signal_connect returns 0 when the signal does not exist on the widget. The view still
    // works then, but the browser keys stay live.
    if (g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr) == 0) {
        std::cerr << "could not turn off the browser keys: the key-press-event signal is "
                     "missing\n";
    }
}

}  // namespace zolve::shell
