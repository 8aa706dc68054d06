// A real indicator on a private session bus with a StatusNotifier host: the
// item registers, its dbusmenu layout follows the status the task draws, and
// a dbusmenu click on the toggle reaches the page's emitter.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "late_indicator_bus.hpp"
#include "zolve/base/async/runtime.hpp"
#include "zolve/desktop_linux/appindicator_tray.hpp"
#include "zolve/testing/facility.hpp"
#include "zolve/testing/session_bus.hpp"

// Passed to posix_spawn so the watcher inherits the private session bus address.
extern char** environ;

namespace zolve::desktop_linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::VpnStatus;

// The item path AppIndicator exports for the id "zolve"; it matches kIndicatorItemPath.
constexpr const char* kItemPath = "/org/ayatana/NotificationItem/zolve";

// Records each emitted event under a lock, so the test can read events() while emits arrive from
// whichever thread delivers the click.
class RecordingEmitter final : public vpn::EventEmitter {
  public:
    Result<void> emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(event, std::move(payload_json));
        return ok();
    }
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

// Checks done first, so it returns true at once if already met. Otherwise, on each turn it
// dispatches every pending main-context event without blocking, then sleeps 5 ms. It returns false
// once the deadline (10 s by default) has passed with done still false.
template <typename Done>
bool spin_until(Done done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A call over the session bus, the main loop turning meanwhile (this
// process serves the item itself). Null on failure.
GVariant* call(const char* destination, const char* path, const char* interface, const char* method,
               GVariant* parameters) {
    // Asynchronous, because this process serves the item and its menu from the same main context:
    // a synchronous call here would block the thread that has to answer. The call's 5 s timeout
    // ends it before spin_until's 10 s limit, so the callback has run before outcome leaves scope.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return nullptr;
    }
    struct Outcome {
        bool done = false;
        GVariant* value = nullptr;
    } outcome;
    g_dbus_connection_call(
        bus, destination, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            // The error is ignored, so a failed call just leaves value null.
            out->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            out->done = true;
        },
        &outcome);
    spin_until([&] { return outcome.done; });
    g_object_unref(bus);
    return outcome.value;
}

// The unique name of the shared session connection, where the indicator exports its item. Empty
// when there is no bus.
std::string own_name() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string name = bus ? g_dbus_connection_get_unique_name(bus) : "";
    if (bus) {
        g_object_unref(bus);
    }
    return name;
}

// A property of the item as a host reads it.
GVariant* item_property(const char* name) {
    // Properties.Get answers with a "(v)" tuple; the variant inside is returned and the tuple
    // released.
    GVariant* reply = call(own_name().c_str(), kItemPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (reply == nullptr) {
        return nullptr;
    }
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    g_variant_unref(reply);
    return boxed;
}

// "(none)" for a failed call and "(not text)" for a non-string value, so a failed comparison still
// prints something readable.
std::string item_text(const char* name) {
    GVariant* value = item_property(name);
    if (value == nullptr) {
        return "(none)";
    }
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                               g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : "(not text)";
    g_variant_unref(value);
    return text;
}

// One top-level dbusmenu entry as the tests compare it; defaulted equality compares id, label and
// enabled.
struct MenuEntry {
    int id;
    std::string label;
    bool enabled;
    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

std::ostream& operator<<(std::ostream& out, const MenuEntry& entry) {
    return out << entry.id << " " << entry.label << (entry.enabled ? "" : " (disabled)");
}

// The top level of the exported menu, as a host reads it.
std::vector<MenuEntry> menu_layout(const std::string& menu_path) {
    std::vector<MenuEntry> entries;
    const char* no_properties[] = {nullptr};
    GVariant* reply = call(own_name().c_str(), menu_path.c_str(), "com.canonical.dbusmenu",
                           "GetLayout", g_variant_new("(ii^as)", 0, -1, no_properties));
    if (reply == nullptr) {
        return entries;
    }
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        // enabled starts true: when dbusmenu omits the property, the entry is enabled.
        MenuEntry entry{0, "", true};
        GVariant* properties = nullptr;
        // nullptr for the av skips each entry's own children.
        g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
        const char* label = nullptr;
        if (g_variant_lookup(properties, "label", "&s", &label)) {
            entry.label = label;
        }
        gboolean enabled = TRUE;  // dbusmenu leaves out properties at their default
        g_variant_lookup(properties, "enabled", "b", &enabled);
        entry.enabled = enabled != FALSE;
        entries.push_back(entry);
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
}

// Reads the watcher's RegisteredStatusNotifierItems. An entry counts as this item when its text
// contains this connection's unique name.
bool watcher_lists_the_item() {
    GVariant* reply = call(
        "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"));
    if (reply == nullptr) {
        return false;
    }
    GVariant* items = nullptr;
    g_variant_get(reply, "(v)", &items);
    bool listed = false;
    const std::string name = own_name();
    for (gsize i = 0; i < g_variant_n_children(items); ++i) {
        const char* item = nullptr;
        g_variant_get_child(items, i, "&s", &item);
        listed = listed || std::string_view(item).find(name) != std::string_view::npos;
    }
    g_variant_unref(items);
    g_variant_unref(reply);
    return listed;
}

// The watcher of sni_watcher.py. gtk-sni-tray-standalone --watcher would do
// as well, but now and then it dies at start on a loaded machine.
class SniHost {
  public:
    // Spawns the watcher script with a ready file's path. SetUp takes the file's appearance as the
    // watcher being on the bus.
    explicit SniHost(const fs::path& ready) {
        std::string script = ZOLVE_SNI_WATCHER_PY;
        std::string ready_file = ready.string();
        char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(), ready_file.data(),
                        nullptr};
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) {
            pid_ = 0;
        }
    }
    // Stops and reaps the watcher. It is only signalled if the spawn succeeded.
    ~SniHost() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SniHost(const SniHost&) = delete;
    SniHost& operator=(const SniHost&) = delete;
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = 0;
};

class AppIndicatorTray : public ::testing::Test {
  protected:
    // Skips without the private bus. Fails on no display, since the tray needs GTK initialised.
    void SetUp() override {
        if (!testing::on_private_session_bus()) {
            ZOLVE_MISSING_FACILITY("dbus-run-session");
        }
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        // Held for the whole test, as the application holds it, so the
        // helpers below never drop the last reference of the shared one.
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus_, nullptr);
        // Both the watcher's ready file and the tray's icon folder go under this runtime folder.
        runtime_folder_ = fs::path(g_get_user_runtime_dir());
        // Held in an optional so it is started only after the checks above pass, and stopped with
        // the fixture.
        host_.emplace(runtime_folder_ / "watcher-ready");
        ASSERT_TRUE(host_->started()) << "the watcher did not start";
        ASSERT_TRUE(spin_until([this] { return fs::exists(runtime_folder_ / "watcher-ready"); }))
            << "no StatusNotifier watcher on the bus";
    }

    void TearDown() override {
        if (bus_ != nullptr) {
            g_object_unref(bus_);
        }
    }

    GDBusConnection* bus_ = nullptr;
    fs::path runtime_folder_;
    std::optional<SniHost> host_;
};

TEST_F(AppIndicatorTray, RegistersWithItsMenuAndFollowsTheStatus) {
    auto emitter = std::make_shared<RecordingEmitter>();
    int shown = 0;
    int quits = 0;
    // The show and quit handlers only count calls; toggle events go to the recording emitter.
    auto built = build_tray({[&] { ++shown; }, [&] { ++quits; }, emitter}, VpnStatus::Disconnected,
                            false, {.runtime_folder = runtime_folder_});
    ASSERT_TRUE(built.has_value()) << built.error();
    // Nothing in the tray waits for this: only the test polls until the watcher lists the item.
    ASSERT_TRUE(spin_until(watcher_lists_the_item)) << "the item did not register";

    // The icons' folder is the user's own.
    std::vector<fs::path> folders;
    // Exactly one folder with the tray's prefix is expected, so a folder left in the same runtime
    // folder by another tray fails this check.
    for (const auto& entry : fs::directory_iterator(runtime_folder_)) {
        if (entry.path().filename().string().starts_with("zolve-tray-")) {
            folders.push_back(entry.path());
        }
    }
    ASSERT_EQ(folders.size(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(folders[0].c_str(), &info), 0);
    // The mode that mkdtemp gives the folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const auto icon = [&](const char* image) {
        return (folders[0] / (std::string("zolve-tray-") + image + ".png")).string();
    };
    EXPECT_TRUE(fs::exists(icon("disconnected")));
    // IconName carries the icon's absolute file path, not a theme name.
    EXPECT_EQ(item_text("IconName"), icon("disconnected"));
    // The tooltip text shows up as the item's Title.
    EXPECT_EQ(item_text("Title"), "Zolve — Disconnected");

    // The Menu property is an object path, which item_text accepts as text.
    const std::string menu_path = item_text("Menu");
    auto layout = menu_layout(menu_path);
    ASSERT_EQ(layout.size(), 3u);
    EXPECT_EQ(layout[0].label, "Open");
    EXPECT_EQ(layout[1].label, "Connect");
    EXPECT_TRUE(layout[1].enabled);
    EXPECT_EQ(layout[2].label, "Quit");
    // The toggle's dbusmenu id, kept so later layouts are compared against the same entry.
    const int toggle_id = layout[1].id;

    // The status task runs on a worker of this runtime. Its drawing is posted to this thread's
    // main context, which spin_until turns.
    auto runtime = async::Runtime::start({.worker_threads = 2});
    ASSERT_TRUE(runtime.has_value());
    async::WatchSender<VpnStatus> status(VpnStatus::Disconnected);
    async::WatchSender<bool> reconnecting(false);
    auto task = (*runtime)->spawn(tray::tray_status_task(
        built->icon, built->toggle, status.subscribe(), reconnecting.subscribe()));

    // The task's thread draws the icon, the title and the toggle one after
    // another, so a host may read a view half drawn: each step waits for the
    // whole of it.
    const auto shows = [&](std::string title, const char* image, std::string label, bool enabled) {
        return spin_until([&] {
            layout = menu_layout(menu_path);
            return item_text("Title") == title && item_text("IconName") == icon(image) &&
                   layout.size() == 3 && layout[1] == MenuEntry{toggle_id, label, enabled};
        });
    };
    const auto seen = [&] {
        return item_text("Title") + ", " + item_text("IconName");
    };
    status.send(VpnStatus::Connecting);
    // Connecting without reconnecting shows a disabled Disconnect; the reconnecting step that
    // follows enables it.
    EXPECT_TRUE(shows("Zolve — Connecting", "connecting", "Disconnect", false))
        << seen() << ", " << layout[1];
    reconnecting.send(true);
    EXPECT_TRUE(shows("Zolve — Reconnecting…", "connecting", "Disconnect", true))
        << seen() << ", " << layout[1];
    status.send(VpnStatus::Connected);
    EXPECT_TRUE(shows("Zolve — Connected", "connected", "Disconnect", true))
        << seen() << ", " << layout[1];

    // A host's click on the toggle.
    GVariant* clicked =
        call(own_name().c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", toggle_id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(clicked, nullptr);
    g_variant_unref(clicked);
    EXPECT_TRUE(spin_until([&] { return !emitter->events().empty(); }));
    // The toggle reaches only the emitter, with a "null" payload.
    EXPECT_EQ(emitter->events(),
              (std::vector<std::pair<std::string, std::string>>{{"tray://toggle-vpn", "null"}}));
    EXPECT_EQ(shown + quits, 0);

    // Open, also the middle-click target, and Quit.
    for (const std::size_t index : {std::size_t{0}, std::size_t{2}}) {
        GVariant* other =
            call(own_name().c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", layout[index].id, "clicked", g_variant_new_int32(0), 0u));
        ASSERT_NE(other, nullptr);
        g_variant_unref(other);
    }
    EXPECT_TRUE(spin_until([&] { return shown == 1 && quits == 1; }));

    // The tray goes with the task and its handles; so does the icons' folder.
    task.abort();
    (*runtime)->shutdown();
    built = fail("dropped");
    EXPECT_TRUE(spin_until([&] { return !fs::exists(folders[0]); }));
}

// The indicator's race at start (see appindicator_tray.hpp), brought about:
// its item registers all the same, and a host reads it.
TEST_F(AppIndicatorTray, RegistersWhenItsOwnBusComesAfterTheWatcher) {
    // The test fails unless the race actually happened. A 200 ms check makes the tray's own
    // registration come soon after build.
    late_indicator_bus::hold_back();
    auto built =
        build_tray({{}, {}, std::make_shared<RecordingEmitter>()}, VpnStatus::Disconnected, false,
                   {.runtime_folder = runtime_folder_, .registration_check = 200ms});
    ASSERT_TRUE(built.has_value()) << built.error();
    ASSERT_TRUE(spin_until(late_indicator_bus::proxy_asked_without_bus))
        << "the indicator had its bus before the watcher was reported: no race";
    // Listed despite the race, which here only the tray's registration check can bring about.
    ASSERT_TRUE(spin_until(watcher_lists_the_item)) << "the item did not register";
    EXPECT_TRUE(spin_until([] { return item_text("Title") == "Zolve — Disconnected"; }))
        << item_text("Title");
}

// Without a StatusNotifier host the indicator falls back to an XEmbed icon;
// building it is no failure and its later changes are harmless.
TEST(AppIndicatorTrayWithoutHost, BuildsAndRedraws) {
    // No SniHost is started here, so no watcher exists and the indicator falls back to an XEmbed
    // icon. Default options put the icons under the user's runtime folder.
    if (!testing::on_private_session_bus()) {
        ZOLVE_MISSING_FACILITY("dbus-run-session");
    }
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    // Held for the whole test, as in the fixture, and released only after the tray's teardown has
    // had turns to run.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    auto built = build_tray({{}, {}, std::make_shared<RecordingEmitter>()}, VpnStatus::Disconnected,
                            false, {});
    ASSERT_TRUE(built.has_value()) << built.error();
    // Turns the main loop for span. The extra second on spin_until's limit keeps it from stopping
    // before span has passed.
    const auto turn_for = [](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        spin_until([&] { return std::chrono::steady_clock::now() > until; }, span + 1s);
    };
    turn_for(1500ms);
    for (const VpnStatus status : {VpnStatus::Connecting, VpnStatus::Connected}) {
        const tray::TrayView view = tray::tray_view(status, false);
        // Each setter only posts its change and returns ok. The turn_for that follows lets the
        // posted changes run against the hostless indicator.
        EXPECT_TRUE(built->icon->set_image(view.image).has_value());
        EXPECT_TRUE(built->icon->set_tooltip(view.tooltip).has_value());
        EXPECT_TRUE(built->toggle->set_text(view.toggle_text).has_value());
        EXPECT_TRUE(built->toggle->set_enabled(view.toggle_enabled).has_value());
        turn_for(200ms);
    }
    // Drops both handles. The turns that follow let the posted deletion of the GTK objects run
    // before the bus is released.
    built = fail("dropped");
    turn_for(200ms);
    g_object_unref(bus);
}

}  // namespace
}  // namespace zolve::desktop_linux
