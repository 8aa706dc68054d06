#include "zolve/desktop_linux/appindicator_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>

#include <fstream>
#include <system_error>

#include "zolve/shell/main_thread.hpp"

namespace zolve::desktop_linux {

namespace {

namespace fs = std::filesystem;

constexpr tray::TrayImage kImages[] = {tray::TrayImage::connected, tray::TrayImage::connecting,
                                       tray::TrayImage::disconnected};

std::string icon_file_name(tray::TrayImage image) {
    return "zolve-tray-" + std::string(tray::tray_image_name(image)) + ".png";
}

// The GTK side of the tray. Made and changed on the GTK thread only; its
// last owner may let go on any thread (see release).
struct Widgets {
    tray::TrayActions actions;
    fs::path icon_folder;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    GtkWidget* toggle = nullptr;
    std::string tooltip;

    ~Widgets() {
        if (indicator != nullptr) {
            g_object_unref(indicator);
        }
        if (menu != nullptr) {
            gtk_widget_destroy(menu);
            g_object_unref(menu);
        }
    }
};

// The icons' folder goes at once (a file operation, safe anywhere); the GTK
// objects go on the GTK thread.
void release(Widgets* widgets) {
    std::error_code ignored;
    fs::remove_all(widgets->icon_folder, ignored);
    shell::post_to_main_thread([widgets] { delete widgets; });
}

Result<fs::path> write_icons(const fs::path& runtime_folder) {
    std::string pattern = (runtime_folder / "zolve-tray-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {  // mode 0700
        return fail("cannot make the tray's icon folder in {}: {}", runtime_folder.string(),
                    std::generic_category().message(errno));
    }
    const fs::path folder(pattern);
    for (const tray::TrayImage image : kImages) {
        const auto png = tray::tray_image_png(image);
        const fs::path file = folder / icon_file_name(image);
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()),
                  static_cast<std::streamsize>(png.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
            return fail("cannot write the tray icon {}", file.string());
        }
    }
    return folder;
}

struct ItemBinding {
    Widgets* widgets;
    std::string id;
};

void on_item_activated(GtkMenuItem*, gpointer data) {
    const auto* binding = static_cast<ItemBinding*>(data);
    tray::on_tray_menu(binding->widgets->actions, binding->id);
}

GtkWidget* add_item(Widgets& widgets, std::string_view id, std::string_view text) {
    const std::string label(text);
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    g_signal_connect_data(
        item, "activate", G_CALLBACK(on_item_activated), new ItemBinding{&widgets, std::string(id)},
        [](gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(widgets.menu), item);
    return item;
}

// Icons by absolute path, not by name in a theme path of the indicator's:
// without a StatusNotifier host, AppIndicator 0.5.90 walks the icon theme's
// search path one entry past its end whenever it has a theme path of its own.
std::string icon_path(const Widgets& widgets, tray::TrayImage image) {
    return (widgets.icon_folder / icon_file_name(image)).string();
}

void apply_image(Widgets& widgets, tray::TrayImage image) {
    const std::string path = icon_path(widgets, image);
    app_indicator_set_icon_full(widgets.indicator, path.c_str(), widgets.tooltip.c_str());
}

void apply_tooltip(Widgets& widgets, std::string_view text) {
    widgets.tooltip = std::string(text);
    app_indicator_set_title(widgets.indicator, widgets.tooltip.c_str());
}

void apply_toggle_text(Widgets& widgets, std::string_view text) {
    const std::string label(text);
    gtk_menu_item_set_label(GTK_MENU_ITEM(widgets.toggle), label.c_str());
}

class IndicatorIcon final : public tray::TrayIcon {
  public:
    explicit IndicatorIcon(std::shared_ptr<Widgets> widgets) : widgets_(std::move(widgets)) {}
    Result<void> set_image(tray::TrayImage image) override {
        shell::post_to_main_thread([w = widgets_, image] { apply_image(*w, image); });
        return ok();
    }
    Result<void> set_tooltip(std::string_view text) override {
        shell::post_to_main_thread(
            [w = widgets_, text = std::string(text)] { apply_tooltip(*w, text); });
        return ok();
    }

  private:
    std::shared_ptr<Widgets> widgets_;
};

class IndicatorMenuItem final : public tray::TrayMenuItem {
  public:
    explicit IndicatorMenuItem(std::shared_ptr<Widgets> widgets) : widgets_(std::move(widgets)) {}
    Result<void> set_text(std::string_view text) override {
        shell::post_to_main_thread(
            [w = widgets_, text = std::string(text)] { apply_toggle_text(*w, text); });
        return ok();
    }
    Result<void> set_enabled(bool enabled) override {
        shell::post_to_main_thread(
            [w = widgets_, enabled] { gtk_widget_set_sensitive(w->toggle, enabled); });
        return ok();
    }

  private:
    std::shared_ptr<Widgets> widgets_;
};

// The indicator tells whether it has a proxy of a watcher with an owner; when
// it has none, it either has no watcher to register with (it registers itself
// when one appears) or lost its proxy at start. Should its own registration
// merely be late, the watcher is asked twice for the same item, which it
// lists once.
gboolean register_if_not_connected(gpointer data) {
    const std::shared_ptr<Widgets> widgets = static_cast<std::weak_ptr<Widgets>*>(data)->lock();
    if (!widgets || widgets->indicator == nullptr) {
        return G_SOURCE_REMOVE;
    }
    gboolean connected = FALSE;
    g_object_get(widgets->indicator, "connected", &connected, nullptr);
    if (connected) {
        return G_SOURCE_REMOVE;
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return G_SOURCE_REMOVE;
    }
    const std::string path(kIndicatorItemPath);
    // Without a watcher on the bus the call fails at once, and the indicator
    // registers itself once one comes.
    g_dbus_connection_call(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                           g_variant_new("(s)", path.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    g_object_unref(bus);
    return G_SOURCE_REMOVE;
}

void check_registration_after(const std::shared_ptr<Widgets>& widgets,
                              std::chrono::milliseconds delay) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
                       register_if_not_connected, new std::weak_ptr<Widgets>(widgets),
                       [](gpointer data) { delete static_cast<std::weak_ptr<Widgets>*>(data); });
}

}  // namespace

Result<BuiltTray> build_tray(tray::TrayActions actions, protocol::VpnStatus status,
                             bool reconnecting, AppIndicatorTrayOptions options) {
    const fs::path runtime_folder = options.runtime_folder.empty()
                                        ? fs::path(g_get_user_runtime_dir())
                                        : options.runtime_folder;
    // The program has made sure at start that the runtime folder is this
    // user's own (shell/process_setup.hpp).
    auto folder = write_icons(runtime_folder);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    std::shared_ptr<Widgets> widgets(new Widgets{}, release);
    widgets->actions = std::move(actions);
    widgets->icon_folder = *folder;

    const tray::TrayView view = tray::tray_view(status, reconnecting);
    widgets->menu = gtk_menu_new();
    g_object_ref_sink(widgets->menu);
    GtkWidget* open = add_item(*widgets, tray::item_id::kOpen, tray::kOpenText);
    widgets->toggle = add_item(*widgets, tray::item_id::kToggle, view.toggle_text);
    add_item(*widgets, tray::item_id::kQuit, tray::kQuitText);
    gtk_widget_set_sensitive(widgets->toggle, view.toggle_enabled);
    gtk_widget_show_all(widgets->menu);

    const std::string id(kIndicatorId);
    const std::string first_icon = icon_path(*widgets, view.image);
    widgets->indicator = app_indicator_new(id.c_str(), first_icon.c_str(),
                                           APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (widgets->indicator == nullptr) {
        return fail("cannot make the tray indicator");
    }
    apply_tooltip(*widgets, view.tooltip);
    apply_image(*widgets, view.image);
    app_indicator_set_menu(widgets->indicator, GTK_MENU(widgets->menu));
    app_indicator_set_secondary_activate_target(widgets->indicator, open);
    app_indicator_set_status(widgets->indicator, APP_INDICATOR_STATUS_ACTIVE);
    check_registration_after(widgets, options.registration_check);

    return BuiltTray{std::make_shared<IndicatorIcon>(widgets),
                     std::make_shared<IndicatorMenuItem>(std::move(widgets))};
}

}  // namespace zolve::desktop_linux
