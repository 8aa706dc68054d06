/*
 * Runs the GTK and WebKit side of the shell: an App owns the GtkApplication, one web context whose
 * data and cache folders it makes private, and the WebWindows it creates. A page reaches the App
 * only through the bridge script injected into its window. handle_page_message checks the window's
 * bridge key, then sends the call to the command dispatcher or answers core commands itself,
 * replying on the GTK thread through a Responder. emit posts events back to every window whose
 * page listens. run drives a GLib main loop, and exit_requested lets the registered handler hold
 * back an exit or else stops the loop with the request's code.
 */
#include "zolve/shell/app.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>

#include "bridge_script.hpp"
#include "web_view_policy.hpp"
#include "zolve/shell/gio_opener.hpp"
#include "zolve/shell/main_thread.hpp"
#include "zolve/shell/private_folder.hpp"
#include "zolve/shell/process_setup.hpp"
#include "zolve/shell/url_guard.hpp"
#include "zolve/shell/web_footprint.hpp"

namespace zolve::shell {

using commands::InvokeCall;
using commands::InvokeReply;
using commands::Responder;

namespace {

// Compact JSON with non-ASCII kept as it is; invalid UTF-8 in a string is replaced rather than
// thrown, so a page's malformed text cannot make a dump throw.
std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::filesystem::path folder_or(const std::filesystem::path& chosen, const char* base) {
    return chosen.empty() ? std::filesystem::path(base) / kDataFolderName : chosen;
}

// Answers a page's call on the GTK thread, whichever thread answers.
Responder reply_responder(WebKitScriptMessageReply* reply, JSCContext* js) {
    // Both references are taken here and dropped only when the last copy of the Responder, and so
    // of owner, goes.
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    struct Held {
        WebKitScriptMessageReply* reply;
        JSCContext* js;
    };
    auto held = std::make_shared<Held>(Held{reply, js});
    // owner never deletes Held itself: its deleter holds the real shared_ptr and moves it into a
    // GTK-thread task, which drops both references there.
    std::shared_ptr<Held> owner(held.get(), [held](Held*) mutable {
        // The last reference may go on any thread; let go on the GTK thread.
        post_to_main_thread([h = std::move(held)] {
            webkit_script_message_reply_unref(h->reply);
            g_object_unref(h->js);
        });
    });
    return Responder([owner](InvokeReply answer) {
        post_to_main_thread([owner, answer = std::move(answer)] {
            // Wraps the answer for the bridge: ok true with json 5 gives {"ok":true,"value":5},
            // and ok false gives {"ok":false,"error":...}; answer.json is placed as raw JSON, not
            // quoted.
            const std::string text = fmt::format(R"({{"ok":{},"{}":{}}})", answer.ok,
                                                 answer.ok ? "value" : "error", answer.json);
            JSCValue* value = jsc_value_new_string(owner->js, text.c_str());
            webkit_script_message_reply_return_value(owner->reply, value);
            g_object_unref(value);
        });
    });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    window->app().handle_page_message(*window, window->view(), message, reply);
    // TRUE tells WebKit the reply is taken over; handle_page_message answers it itself, with an
    // error message or through a Responder.
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Listeners live for one page load.
    if (event == WEBKIT_LOAD_COMMITTED) {
        // Committing a new load drops every handler the previous page registered, so emit does not
        // call into a page that never listened.
        static_cast<WebWindow*>(data)->listeners().clear();
    }
}

// The GTK window is going: its WebWindow leaves the App, and the last one to leave becomes an exit
// request.
void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    window->app().forget_window(*window);
}

}  // namespace

WebWindow::WebWindow(App& app, std::string label, GtkWindow* window, WebKitWebView* view)
    : app_(&app), label_(std::move(label)), window_(window), view_(view) {}

App::App(AppOptions options)
    : options_(std::move(options)),
      opener_(options_.opener),
      dispatcher_(state_, options_.runtime) {}

// Fails before creating anything when the process cannot be prepared or no display opens. A remote
// registration, where another instance holds the name, is still returned; the caller decides what
// to do with it.
Result<GtkApplication*> register_application(const std::string& application_id, bool automation) {
    if (auto prepared = prepare_process_for_webkit(automation); !prepared) {
        return fail(std::move(prepared.error()));
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail("cannot open a display for the window (DISPLAY={})",
                    g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "unset");
    }
    GtkApplication* application =
        gtk_application_new(application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        g_object_unref(application);
        return fail("cannot register the application: {}", message);
    }
    if (g_application_get_is_remote(G_APPLICATION(application))) {
        std::cerr << "another instance of " << application_id << " is running\n";
    } else if (g_application_get_dbus_connection(G_APPLICATION(application)) == nullptr) {
        std::cerr << "no session bus: this start runs as its own instance\n";
    }
    return application;
}

void hand_to_running_instance(GtkApplication* application) {
    // For a remote application, run sends the activation to the running
    // instance, flushes the connection and leaves the bus before it returns;
    // its own main loop does not run.
    g_application_run(G_APPLICATION(application), 0, nullptr);
    g_object_unref(application);
}

Result<std::unique_ptr<App>> App::create(AppOptions options) {
    // Ownership of a passed application moves in with the options, so it is released on this
    // failure too.
    if (options.assets == nullptr) {
        if (options.application != nullptr) {
            g_object_unref(options.application);
        }
        return fail("the application has no page assets");
    }
    // std::exchange clears the options' pointer, so only app_ owns the application from here; if
    // create fails later, the App's destructor releases it.
    GtkApplication* application = std::exchange(options.application, nullptr);
    if (application == nullptr) {
        auto registered = register_application(options.application_id, options.automation);
        if (!registered) {
            return fail(std::move(registered.error()));
        }
        application = *registered;
    }
    std::unique_ptr<App> app(new App(std::move(options)));
    app->app_ = application;
    // Without an injected opener the App makes and owns a GioOpener; opener_ points at whichever
    // one is used.
    if (app->opener_ == nullptr) {
        app->own_opener_ = std::make_unique<GioOpener>();
        app->opener_ = app->own_opener_.get();
    }

    const std::string data = folder_or(app->options_.data_folder, g_get_user_data_dir()).string();
    const std::string cache =
        folder_or(app->options_.cache_folder, g_get_user_cache_dir()).string();
    // The page's storage (its local storage holds the signed-in session) is
    // for this user alone, whatever the umask or the mode of $HOME.
    for (const std::string& folder : {data, cache}) {
        // The folders are made private before the data manager is created on them, and a failure
        // ends create before any web context exists.
        if (auto made = make_private_folder(folder); !made) {
            return fail(std::move(made.error()));
        }
    }
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    app->context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_sandbox_enabled(app->context_, app->options_.sandbox);
    apply_web_footprint(app->context_);
    register_app_scheme(app->context_, *app->options_.assets);
    return app;
}

App::~App() {
    for (auto& [label, window] : windows_) {
        // Handlers are disconnected first, so destroying the widget does not run
        // on_window_destroyed, which would erase from windows_ while this loop walks it.
        g_signal_handlers_disconnect_by_data(window->window(), window.get());
        g_signal_handlers_disconnect_by_data(window->view(), window.get());
        g_signal_handlers_disconnect_by_data(
            webkit_web_view_get_user_content_manager(window->view()), window.get());
        gtk_widget_destroy(GTK_WIDGET(window->window()));
    }
    windows_.clear();
    // Dispatches whatever is pending on the default main context without blocking, until nothing
    // is left, before the web context and the application are released.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (context_) {
        g_object_unref(context_);
    }
    if (app_) {
        g_object_unref(app_);
    }
}

Result<WebWindow*> App::create_window(std::string label, std::string_view init_script) {
    if (windows_.contains(label)) {
        return fail("a window labelled {} already exists", label);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Each window gets its own bridge key, baked into its bridge script; handle_page_message
    // accepts only messages carrying that key.
    std::string bridge_key = new_bridge_key();
    const std::string bridge = bridge_script(bridge_key);
    for (const std::string_view script : {std::string_view(bridge), init_script}) {
        if (script.empty()) {
            continue;
        }
        const std::string text(script);
        // Injected into the top frame only, before any script of the page runs.
        WebKitUserScript* user_script =
            webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeChannel,
                                                                           nullptr);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                     "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    GtkWidget* gtk_window = gtk_application_window_new(app_);
    gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(view));

    auto owned = std::make_unique<WebWindow>(*this, label, GTK_WINDOW(gtk_window), view);
    WebWindow* window = owned.get();
    window->set_bridge_key(std::move(bridge_key));
    // The WebWindow is stored before the signals are connected, so every callback finds it in
    // windows_, and the App owns the pointer they receive.
    windows_.emplace(std::move(label), std::move(owned));
    g_signal_connect(content,
                     (std::string("script-message-with-reply-received::") + kBridgeChannel).c_str(),
                     G_CALLBACK(on_message), window);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
    g_signal_connect(gtk_window, "destroy", G_CALLBACK(on_window_destroyed), window);
    apply_view_policy(*window, *opener_);
    return window;
}

WebWindow* App::window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

void App::forget_window(WebWindow& window) {
    auto it = windows_.find(window.label());
    if (it == windows_.end()) {
        return;
    }
    // Moving the WebWindow out keeps it alive until this call returns, so the caller's reference
    // stays valid while the entry is erased and the exit request runs.
    auto owned = std::move(it->second);
    windows_.erase(it);
    if (windows_.empty()) {
        // The last window closing becomes an exit request without a code; the handler may hold it
        // back, otherwise run returns 0.
        exit_requested({ExitRequest::Reason::last_window_closed, std::nullopt});
    }
}

void App::handle_page_message(WebWindow& window, WebKitWebView* view, JSCValue* message,
                              WebKitScriptMessageReply* reply) {
    // Only the bridge of our own top frame knows the window's key; anything
    // else (a frame of any origin, a page the view was led to) is told
    // nothing, not even why.
    const char* uri = webkit_web_view_get_uri(view);
    // The URI is checked on each message, as the view may have been led away from the main page
    // since the window was made.
    const bool internal_page = uri != nullptr && std::string_view(uri).starts_with(kMainPageUrl);
    char* text = jsc_value_is_object(message) ? jsc_value_to_json(message, 0) : nullptr;
    auto document = json::parse(text ? text : "");
    g_free(text);
    const bool from_bridge = internal_page && document && document->root().is_object() &&
                             document->root().contains("key") &&
                             document->root()["key"] == window.bridge_key();
    if (!from_bridge) {
        webkit_script_message_reply_return_error_message(reply, "");
        return;
    }
    JSCContext* js = jsc_value_get_context(message);
    Responder responder = reply_responder(reply, js);
    const auto refuse = [&](std::string_view why) {
        responder.answer(InvokeReply::error_text(why));
    };
    // Exactly three members: key, cmd and args. {"key":k,"cmd":"core:app|name","args":{}} passes,
    // while any extra member makes the size 4 and is refused.
    if (document->root().size() != 3 || !document->root().contains("cmd") ||
        !document->root()["cmd"].is_string() || !document->root().contains("args") ||
        !document->root()["args"].is_object()) {
        return refuse("a bridge message must be {cmd: string, args: object}");
    }
    std::string command = document->root()["cmd"].get<std::string>();
    auto args = json::parse(dump(document->root()["args"]));
    InvokeCall call{std::move(command), window.label(), std::move(*args), std::move(responder)};
    // The capability decides per window label and command: a dispatcher command, a core command
    // answered here, or a refusal naming both.
    switch (context::route_invoke(options_.capability, window.label(), call.command)) {
        case context::InvokeRoute::app_command:
            // A dispatcher that does not take the call leaves it to be answered here as not found.
            if (!dispatcher_.handle_invoke(call)) {
                call.responder.answer(
                    InvokeReply::error_text(commands::command_not_found(call.command)));
            }
            return;
        case context::InvokeRoute::core_allowed:
            return answer_core(window, call);
        case context::InvokeRoute::core_refused:
            call.responder.answer(InvokeReply::error_text(
                fmt::format("{} not allowed on window {}", call.command, window.label())));
            return;
    }
}

void App::answer_core(WebWindow& window, InvokeCall& call) {
    const nlohmann::json& args = call.args.root();
    const auto text_arg = [&](const char* key) -> std::optional<std::string> {
        auto it = args.find(key);
        if (it == args.end() || !it->is_string()) {
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    const std::string& command = call.command;
    GtkWindow* gtk_window = window.window();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk_window));
    // Before the window is realized there is no GdkWindow; the state is then empty and
    // is_minimized answers false.
    const auto state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    nlohmann::json value;
    if (command == "core:event|listen" || command == "core:event|unlisten") {
        const auto event = text_arg("event");
        // listen names its id handler, unlisten names it eventId; either must be read by
        // json::as_u64 as a number.
        const char* id_key = command == "core:event|listen" ? "handler" : "eventId";
        const auto id = args.contains(id_key) ? json::as_u64(args[id_key]) : std::nullopt;
        if (!event || !id) {
            return call.responder.answer(InvokeReply::error_text(
                fmt::format("invalid args for command {}: an event name and a number", command)));
        }
        if (command == "core:event|listen") {
            // One set per event: listening twice with one id keeps one entry, unlisten of an
            // unknown event or id changes nothing, and both answer the id.
            window.listeners()[*event].insert(*id);
        } else if (auto it = window.listeners().find(*event); it != window.listeners().end()) {
            it->second.erase(*id);
        }
        value = *id;
    } else if (command == "core:event|emit") {
        const auto event = text_arg("event");
        if (!event) {
            return call.responder.answer(
                InvokeReply::error_text("invalid args for command core:event|emit: an event name"));
        }
        (void)emit(*event, args.contains("payload") ? dump(args["payload"]) : "null");
        value = nullptr;
    } else if (command == "core:window|is_visible") {
        value = gtk_widget_get_visible(GTK_WIDGET(gtk_window)) != FALSE;
    } else if (command == "core:window|is_minimized") {
        value = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    } else if (command == "core:window|is_focused") {
        value = gtk_window_is_active(gtk_window) != FALSE;
    } else if (command == "core:window|inner_size") {
        int width = 0;
        int height = 0;
        gtk_window_get_size(gtk_window, &width, &height);
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtk_window));
        // Logical size times scale factor: an 800 by 600 window at scale 2 reports 1600 by 1200.
        value = {{"width", width * scale}, {"height", height * scale}};
    } else if (command == "core:window|scale_factor") {
        value = gtk_widget_get_scale_factor(GTK_WIDGET(gtk_window));
    } else if (command == "core:app|version") {
        value = options_.version;
    } else if (command == "core:app|name") {
        value = options_.product_name;
    } else if (command == "core:app|identifier") {
        value = options_.application_id;
    } else {
        return call.responder.answer(
            InvokeReply::error_text(commands::command_not_found(call.command)));
    }
    call.responder.answer(InvokeReply::value(dump(value)));
}

Result<void> App::emit(std::string_view event, std::string payload_json) {
    // alive is a weak reference to the App's liveness token, so a task that runs after the App is
    // gone does nothing.
    post_to_main_thread([alive = std::weak_ptr<App*>(alive_), event = std::string(event),
                         payload = std::move(payload_json)] {
        const std::shared_ptr<App*> app = alive.lock();
        if (!app) {
            return;
        }
        for (auto& [label, window] : (*app)->windows_) {
            auto it = window->listeners().find(event);
            // Only windows with at least one handler for this event receive it; a set emptied by
            // unlisten counts as not listening.
            if (it != window->listeners().end() && !it->second.empty()) {
                (*app)->deliver(*window, event, payload);
            }
        }
    });
    return ok();
}

void App::deliver(WebWindow& window, std::string_view event, const std::string& payload_json) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    const std::string name(event);
    // Both values go in as strings: the payload is JSON text that the page function receives as
    // its payload argument.
    g_variant_dict_insert(&arguments, "event", "s", name.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", payload_json.c_str());
    // The payload is an argument of the call, never part of the script.
    webkit_web_view_call_async_javascript_function(
        window.view(), "window.__ZOLVE_IPC_EVENT__(event, payload);", -1,
        g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
}

int App::run(std::function<bool(const ExitRequest&)> on_exit_requested) {
    // The handler is set before the loop starts, so an exit request during the loop reaches it;
    // run returns once exit_requested quits the loop, with the code it stored.
    on_exit_requested_ = std::move(on_exit_requested);
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    return exit_code_;
}

void App::request_exit(std::optional<int> code) {
    exit_requested({ExitRequest::Reason::exit_called, code});
}

void App::exit_requested(ExitRequest request) {
    // A handler answering true holds the request back: the loop keeps running and no code is
    // stored.
    if (on_exit_requested_ && on_exit_requested_(request)) {
        return;
    }
    // An absent code means 0; with no loop running, the code is stored and nothing stops.
    exit_code_ = request.code.value_or(0);
    if (loop_) {
        g_main_loop_quit(loop_);
    }
}

}  // namespace zolve::shell
