/*
 * Adapts a GTK window to the FittableWindow interface and builds the main window. The adapter
 * converts between GTK's application pixels and the device pixels that fit_to_work_area uses:
 * sizes are multiplied by the scale factor on the way out, and positions are divided on the way
 * in. create_main_window sets the title, default size and minimum size, starts loading the page,
 * and realizes the window so it has a GdkWindow. It then fits the window, and fits it once more on
 * the first map, when the frame is known. show_main_window brings an existing main window back
 * from minimised or hidden, and does nothing when there is none.
 */
#include "zolve/shell/main_window.hpp"

#include <cmath>
#include <iostream>

namespace zolve::shell {

int GtkFittableWindow::scale() const {
    // Never below 1, so move_to never divides by zero and sizes never collapse to 0.
    return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

std::optional<FittableWindow::Monitor> GtkFittableWindow::monitor() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* monitor =
        (gdk && display) ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (monitor == nullptr) {
        return std::nullopt;
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // At scale 2, a work area at 0,27 of 1920x1053 becomes 0,54 of 3840x2106.
    const int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
    // GDK reports application pixels; fitting works in device pixels.
    return Monitor{{area.x * s, area.y * s, area.width * s, area.height * s}, double(s)};
}

std::optional<PhysicalSize> GtkFittableWindow::outer_size() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk == nullptr) {
        return std::nullopt;
    }
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    // Frame extents include the title bar and border, unlike inner_size.
    return PhysicalSize{frame.width * scale(), frame.height * scale()};
}

std::optional<PhysicalSize> GtkFittableWindow::inner_size() {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    return PhysicalSize{width * scale(), height * scale()};
}

void GtkFittableWindow::set_inner_size(double width, double height) {
    gtk_window_resize(window_, static_cast<int>(std::lround(width)),
                      static_cast<int>(std::lround(height)));
}

void GtkFittableWindow::move_to(std::int32_t x, std::int32_t y) {
    // Converts device pixels back to GTK's by integer division: at scale 2, x=101 becomes 50.
    gtk_window_move(window_, x / scale(), y / scale());
}

namespace {

// Before its first showing the window has no frame yet (its outer size is
// its inner one), so it is placed once more when first mapped, its frame then
// measured: otherwise it sits half a title bar low.
gboolean place_again_once_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
    // Disconnected at once, so only the first map refits and later maps keep the user's placement.
    g_signal_handlers_disconnect_by_func(
        widget, reinterpret_cast<gpointer>(&place_again_once_mapped), nullptr);
    GtkFittableWindow fittable(GTK_WINDOW(widget));
    fit_to_work_area(fittable);
    return FALSE;
}

}  // namespace

Result<WebWindow*> create_main_window(App& app, std::string_view identity_script) {
    auto window = app.create_window(std::string(kMainWindowLabel), identity_script);
    if (!window) {
        return window;
    }
    GtkWindow* gtk_window = (*window)->window();
    const std::string title(kMainWindowTitle);
    gtk_window_set_title(gtk_window, title.c_str());
    gtk_window_set_default_size(gtk_window, static_cast<int>(kMainWidth),
                                static_cast<int>(kMainHeight));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(kMainMinWidth);
    hints.min_height = static_cast<int>(kMainMinHeight);
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    const std::string url(kMainPageUrl);
    webkit_web_view_load_uri((*window)->view(), url.c_str());
    // Realizing first gives the window a GdkWindow, so monitor() can find its monitor. outer_size
    // has no frame yet at this point, which the map-event handler corrects.
    gtk_widget_realize(GTK_WIDGET(gtk_window));
    GtkFittableWindow fittable(gtk_window);
    fit_to_work_area(fittable);
    g_signal_connect(gtk_window, "map-event", G_CALLBACK(place_again_once_mapped), nullptr);
    gtk_widget_show_all(GTK_WIDGET(gtk_window));
    return window;
}

void show_main_window(App& app) {
    WebWindow* window = app.window(kMainWindowLabel);
    if (window == nullptr) {
        return;
    }
    gtk_window_deiconify(window->window());
    gtk_widget_show(GTK_WIDGET(window->window()));
    gtk_window_present(window->window());
}

}  // namespace zolve::shell
