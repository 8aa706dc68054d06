/*
 * Times a GTK window and its WebKit page as they start, writing each stage to standard error as
 * "<stage>: <ns>". The native stages come from signal handlers that disconnect themselves after
 * their first run. The page stages come from a script that posts "<stage> <ns>" on the startProbe
 * channel, and on_probe_message splits each message into a stage and a time. attach_start_probe
 * connects both paths.
 */
#include "start_probe.hpp"

#include <time.h>

#include <iostream>
#include <string>

namespace zolve::program {

namespace {

// Both the injected script and its message handler live in this world, out of the page's sight.
constexpr const char* kWorld = "zolve-start-probe";
constexpr const char* kChannel = "startProbe";

// Page-side times are the page's own clock (timeOrigin + now), which is
// CLOCK_REALTIME in milliseconds.
constexpr const char* kProbeScript = R"js((() => {
  const post = (stage, ms) => window.webkit.messageHandlers.startProbe.postMessage(`${stage} ${ms}`);
  const at = (relative) => Math.round((performance.timeOrigin + relative) * 1e6);
  try {
    new PerformanceObserver((list, observer) => {
      const entry = list.getEntries().find((e) => e.name === 'first-contentful-paint');
      if (entry) { post('first text', at(entry.startTime)); observer.disconnect(); }
    }).observe({ type: 'paint', buffered: true });
  } catch (error) {
    post('first text unsupported', 0);
  }
  const settled = 'button.power-button, main.form-screen a.button, main.form-screen form, ' +
    'main .language-list, main.startup-failure';
  let seen = false;
  const check = () => {
    if (seen || !document.querySelector(settled)) return;
    seen = true;
    // The frame after the one that drew it: the screen is painted by then.
    requestAnimationFrame(() => requestAnimationFrame(() => post('page ready', at(performance.now()))));
  };
  new MutationObserver(check).observe(document, { childList: true, subtree: true });
  check();
})();)js";

// The line is built whole and flushed, so it goes out in one insertion and a reader of standard
// error sees it at once.
void write_stage(const std::string& stage, long long ns) {
    std::cerr << (stage + ": " + std::to_string(ns) + "\n") << std::flush;
}

// tv_sec 2 and tv_nsec 5 give 2000000005; the page script scales its milliseconds by 1e6 to the
// same unit.
long long now_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Returning FALSE lets the map event reach other handlers.
gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer) {
    write_stage("window mapped", now_ns());
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_map), nullptr);
    return FALSE;
}

void on_after_paint(GdkFrameClock* clock, gpointer) {
    write_stage("first paint", now_ns());
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint),
                                         nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed),
                                         nullptr);
    // Without a frame clock nothing is reported; queueing a draw ensures that a frame follows the
    // finished load.
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(view))) {
        g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
        gtk_widget_queue_draw(GTK_WIDGET(view));
    }
}

void on_probe_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(message);
    const std::string line(text ? text : "");
    g_free(text);
    // The split is at the last space because stage names contain spaces: "first text unsupported
    // 0" gives the stage "first text unsupported" at 0.
    const auto space = line.rfind(' ');
    if (space != std::string::npos) {
        write_stage(line.substr(0, space), std::stoll(line.substr(space + 1)));
    }
}

}  // namespace

void attach_start_probe(GtkWindow* window, WebKitWebView* view) {
    // The X server's map comes back as an event, so a window shown before
    // the main loop runs still reports it here.
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* script = webkit_user_script_new_for_world(
        kProbeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager keeps its own reference, so this one can be released.
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kChannel, kWorld);
    g_signal_connect(content, (std::string("script-message-received::") + kChannel).c_str(),
                     G_CALLBACK(on_probe_message), nullptr);
}

}  // namespace zolve::program
