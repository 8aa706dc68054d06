// The real main window: a WebKitGTK view on a private X server with a window
// manager, the bridge and dispatcher of the program, a fake VPN row set and a
// recording opener. Every wait is on an event, with a limit that fails.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "recording_backend.hpp"
#include "zolve/assets/asset_server.hpp"
#include "zolve/base/async/runtime.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/context/capability.hpp"
#include "zolve/dns/dns_command_rows.hpp"
#include "zolve/dns/doh_resolver.hpp"
#include "zolve/identity/identity.hpp"
#include "zolve/shell/app.hpp"
#include "zolve/shell/main_window.hpp"
#include "zolve/shell/window_commands.hpp"
#include "zolve/transport/http_client.hpp"
#include "zolve/transport/transport_command_rows.hpp"
#include "zolve/vpn/vpn_command_rows.hpp"

namespace zolve::assets {
// This is the test page's embedded table; its release_policy field is the fixture's default page
// policy.
const EmbeddedTable& shell_test_page();
}

namespace zolve::shell {
namespace {

using ::testing::HasSubstr;

// The model string holds a quote, a backslash and a multibyte character. These have to survive
// being embedded in the init script, because the identity test compares what the page sees with
// identity_json.
const identity::Identity kTestIdentity{.hwid = "2ee172595869c978e6337235a995a680",
                                       .model = "Maker \"Q\" \\ \xe2\x80\xa8 / PC",
                                       .os = "Linux",
                                       .os_version = "6.1.0",
                                       .storage_key = std::string(64, 'a'),
                                       .app_version = "1.6.1"};

// A limit that only a fault reaches: a first load under ASan on a loaded
// machine takes tens of seconds.
constexpr auto kWaitLimit = std::chrono::seconds(90);

// Every DNS query fails, so neither the resolver nor the HTTP client can reach any host.
class NoUpstream final : public dns::DnsUpstream {
  public:
    async::Awaitable<Result<dns::DnsAnswer>> query(const dns::DnsServer&, std::string_view,
                                                   dns::RecordType) override {
        co_return fail("no upstream in this test");
    }
};

// It records each URI in order and reports success without launching anything; the link test reads
// opened afterwards.
class RecordingOpener final : public ExternalOpener {
  public:
    std::vector<std::string> opened;
    Result<void> open(const std::string& uri) override {
        opened.push_back(uri);
        return ok();
    }
};

// Runs the GTK loop until `done` holds; false when the limit passes first.
template <typename Done>
bool wait_for(Done done) {
    // The deadline is taken once, so time spent inside done() also counts against the limit.
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // Wakes the loop now and then so that the limit is checked.
    guint wake = g_timeout_add(
        100, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // With TRUE, each iteration blocks until some source dispatches. The 100 ms timeout above
    // keeps that wait short enough for the deadline to be noticed.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    // The timeout is removed so that it does not keep waking the loop after this call returns.
    g_source_remove(wake);
    // done() is checked again, so a condition that became true just as the deadline passed still
    // counts as success.
    return done();
}

// SetUp builds things in this order: the runtime, the asset server, the App, then the managed
// state and the dispatcher rows, and finally the window. It then waits for the first load.
class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        runtime_ = std::move(*async::Runtime::start({.worker_threads = 2, .blocking_threads = 2}));
        // page_policy() is called in SetUp rather than in a constructor. By then the object is
        // fully built, so LooserPolicyMainWindowTest's override is the one used.
        server_.emplace(assets::shell_test_page(), page_policy());
        auto catalogue = context::core_permission_catalogue();
        // The data and cache folders are left empty. The sandbox is on unless
        // ZOLVE_TEST_NO_SANDBOX is set, whatever its value.
        auto app = App::create({
            .version = "1.6.1",
            .assets = &*server_,
            .capability = *context::main_capability(catalogue),
            .data_folder = {},
            .cache_folder = {},
            .sandbox = std::getenv("ZOLVE_TEST_NO_SANDBOX") == nullptr,
            .opener = &opener_,
            .runtime = runtime_->executor(),
        });
        ASSERT_TRUE(app) << app.error();
        app_ = std::move(*app);
        // The HTTP client is built on top of this resolver, so its lookups also reach NoUpstream
        // and fail.
        dns::DohResolver resolver(std::make_shared<NoUpstream>(), time::real_time());
        app_->state().manage(resolver);
        app_->state().manage(
            *transport::HttpClient::build(transport::http_client_builder(resolver)));
        ASSERT_TRUE(app_->dispatcher().add_rows(transport::transport_command_rows(
            {.waves = {std::make_shared<NoUpstream>(), time::real_time()}})));
        ASSERT_TRUE(app_->dispatcher().add_rows(dns::dns_command_rows()));
        ASSERT_TRUE(app_->dispatcher().add_rows(
            window_command_rows([app = app_.get()] { show_main_window(*app); })));
        // vpn_start rejects with this text unchanged, as the invoke test checks. vpn_status still
        // answers "Disconnected".
        backend_->outcome = fail("The Zolve VPN service is not running");
        // The state gets a copy of the pointer, so the test keeps backend_ and can read calls()
        // afterwards.
        app_->state().manage(std::shared_ptr<vpn::VpnBackend>(backend_));
        ASSERT_TRUE(app_->dispatcher().add_rows(vpn::vpn_command_rows()));

        // The __TEST_INIT__ marker appended to the identity script shows which pages and frames
        // ran the init script.
        auto window = create_main_window(
            *app_, identity::identity_script(kTestIdentity) + "window.__TEST_INIT__ = 1;");
        ASSERT_TRUE(window) << window.error();
        window_ = *window;
        ASSERT_TRUE(wait_loaded());
    }
    // app_ is reset before the runtime shuts down, so the App never outlives the executor it was
    // given.
    void TearDown() override {
        app_.reset();
        runtime_->shutdown();
    }

    // This is virtual so that a derived fixture can serve the same page under another policy.
    virtual std::string page_policy() const {
        return std::string(assets::shell_test_page().release_policy);
    }

    // `started` false: the load may already have finished (the first one).
    bool wait_loaded(bool started = false) {
        // The flag lives on the stack. The handler is disconnected before return, so the signal
        // never writes to it afterwards.
        struct Flag {
            bool done = false;
        } flag;
        const gulong id =
            g_signal_connect(window_->view(), "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                 if (event == WEBKIT_LOAD_FINISHED)
                                     static_cast<Flag*>(data)->done = true;
                             }),
                             &flag);
        // With started false, a view that has stopped loading and has a URI also counts, which
        // covers a load that finished before the handler was connected. With started true, only a
        // new LOAD_FINISHED counts, because the old URI is still present right after a reload
        // starts.
        const bool loaded = wait_for([&] {
            return flag.done || (!started && !webkit_web_view_is_loading(window_->view()) &&
                                 webkit_web_view_get_uri(window_->view()) != nullptr);
        });
        g_signal_handler_disconnect(window_->view(), id);
        return loaded;
    }

    // The JSON of what an async function body returns; a throw gives
    // {"thrown": value}.
    nlohmann::json js(const std::string& body) {
        struct Out {
            bool done = false;
            std::string json;
        } out;
        // A resolved value sits under "value" and a thrown one under "thrown". JSON.stringify
        // drops undefined, so a body returning undefined gives {}, and ["value"] then reads null.
        // A thrown value with no enumerable own properties, such as an Error, stringifies to {}.
        const std::string wrapped = "try { return JSON.stringify({value: await (async () => {" +
                                    body +
                                    "})()}); } catch (e) { return JSON.stringify({thrown: e}); }";
        // The length of -1 means the body is NUL-terminated. It takes no arguments and runs in the
        // default script world, the same one the page runs in.
        webkit_web_view_call_async_javascript_function(
            window_->view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer data) {
                auto* o = static_cast<Out*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(view), result, &error);
                if (value) {
                    char* text = jsc_value_to_string(value);
                    o->json = text;
                    g_free(text);
                    g_object_unref(value);
                } else {
                    // A script error goes under "script_error", so a test reading "value" or
                    // "thrown" sees null and fails.
                    o->json = nlohmann::json({{"script_error", error->message}}).dump();
                    g_error_free(error);
                }
                o->done = true;
            },
            &out);
        // This uses EXPECT, so the test goes on after a timeout; a null JSON value is returned in
        // that case.
        EXPECT_TRUE(wait_for([&] { return out.done; })) << body;
        return out.done ? nlohmann::json::parse(out.json) : nlohmann::json();
    }

    std::string uri() const { return webkit_web_view_get_uri(window_->view()); }

    std::unique_ptr<async::Runtime> runtime_;
    std::optional<assets::AssetServer> server_;
    RecordingOpener opener_;
    // The fixture and the App's state share this backend.
    std::shared_ptr<vpn::RecordingBackend> backend_ = std::make_shared<vpn::RecordingBackend>();
    std::unique_ptr<App> app_;
    WebWindow* window_ = nullptr;
};

// The screenshot is written to the path in ZOLVE_SCREENSHOT, so the drawn page can be inspected
// after the run.
TEST_F(MainWindowTest, ThePageLoadsUnderTheReleasePolicyAndIsDrawn) {
    EXPECT_EQ(uri(), "zolve://localhost/");
    EXPECT_EQ(js("return document.getElementById('start').textContent")["value"],
              "Zolve start screen");
    EXPECT_EQ(js("return getComputedStyle(document.body).backgroundColor")["value"],
              "rgb(11, 61, 145)");
    EXPECT_EQ(js("return window.violations")["value"], nlohmann::json::array());
    // crypto.subtle exists only in a secure context, so "object" shows that the page's scheme
    // counts as secure.
    EXPECT_EQ(js("return isSecureContext && typeof crypto.subtle")["value"], "object");
    EXPECT_EQ(gtk_window_get_title(window_->window()), std::string("Zolve"));
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_->window(), &width, &height);
    EXPECT_GE(width, 760);
    EXPECT_GE(height, 520);

    struct Shot {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } shot;
    // On failure the finish call returns null and the error is dropped; the ASSERT below then
    // fails the test.
    webkit_web_view_get_snapshot(
        window_->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<Shot*>(data);
            s->surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            s->done = true;
        },
        &shot);
    ASSERT_TRUE(wait_for([&] { return shot.done; }));
    ASSERT_NE(shot.surface, nullptr);
    EXPECT_EQ(cairo_surface_write_to_png(shot.surface, ZOLVE_SCREENSHOT), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(shot.surface);
}

// A success resolves with the command's value. A failure rejects with the error value as it is: a
// plain string, or an object with code and message for http_request. Command names are
// case-sensitive.
TEST_F(MainWindowTest, InvokeAnswersWithTheValueOrTheErrorValueUnchanged) {
    const std::string ipc = "window.__ZOLVE_IPC__";
    EXPECT_EQ(js("return await " + ipc + ".invoke('vpn_status')")["value"], "Disconnected");
    EXPECT_EQ(js("return await " + ipc + ".invoke('vpn_start', {})")["thrown"],
              "The Zolve VPN service is not running");
    const auto http = js("return await " + ipc +
                         ".invoke('http_request', {req: {method: 'GET', url: 'http://a.example/',"
                         " headers: {}, timeoutMs: 0}})")["thrown"];
    EXPECT_EQ(http["code"], "ERR_NETWORK");
    EXPECT_THAT(http["message"].get<std::string>(), HasSubstr("only https"));
    EXPECT_EQ(js("return await " + ipc + ".invoke('Vpn_status')")["thrown"],
              "Command Vpn_status not found");
    EXPECT_EQ(js("return await " + ipc + ".invoke('speed_probe', {})")["thrown"],
              "Command speed_probe not found");
    // The command exists, but the main window's capability does not allow it.
    EXPECT_EQ(js("return await " + ipc + ".invoke('core:app|exit', {code: 0})")["thrown"],
              "core:app|exit not allowed on window main");
    EXPECT_EQ(js("return await " + ipc + ".invoke('core:app|version', {})")["value"], "1.6.1");
    EXPECT_EQ(js("return await " + ipc + ".invoke('vpn_set_session_expiry', {})")["thrown"],
              "command vpn_set_session_expiry missing required key expiresAtMs");
    // Only these two calls reached the backend, in this order; the refused, unknown and malformed
    // calls did not.
    EXPECT_EQ(backend_->calls(), (std::vector<std::string>{"status", "start"}));
    // A message past the bridge runs nothing and is told nothing.
    for (const char* message : {"{cmd: 'vpn_status', args: {}}",
                                "{cmd: 'vpn_status', args: {}, "
                                "key: '0'}",
                                "'window_show'"}) {
        SCOPED_TRACE(message);
        EXPECT_EQ(js(std::string("return await window.webkit.messageHandlers.zolve.postMessage(") +
                     message + ")")["thrown"],
                  nlohmann::json::object());
    }
    // The IPC object is frozen and offers exactly invoke and listen, so the page cannot replace or
    // add entry points.
    EXPECT_EQ(js("return Object.isFrozen(" + ipc + ") && Object.keys(" + ipc + ").join()")["value"],
              "invoke,listen");
}

TEST_F(MainWindowTest, EventsReachListenersOfThisPageLoadOnly) {
    const std::string ipc = "window.__ZOLVE_IPC__";
    // Listen, then emit at once from the page through the program.
    EXPECT_EQ(
        js("return await new Promise((resolve) => { " + ipc +
           ".listen('test://now', resolve).then(() => " + ipc +
           ".invoke('core:event|emit', {event: 'test://now', payload: {n: 1}})); })")["value"],
        nlohmann::json({{"n", 1}}));

    // From the program: one removed listener gets nothing, the other its payload.
    js("window.removedGot = []; window.kept = new Promise((resolve) => { window.keep = resolve; });"
       "const off = await " +
       ipc +
       ".listen('test://e', (p) => window.removedGot.push(p));"
       "off(); await " +
       ipc + ".listen('test://e2', (p) => window.keep(p)); return 1;");
    // Emitted from a task of the runtime, as the VPN event forwarders do.
    vpn::EventEmitter& emitter = *app_;
    // The thread is joined before the page is asked for the result, so both emits have been
    // accepted by then.
    std::thread([&] {
        // This payload holds a closing script tag and both kinds of quote, and it must reach the
        // handler unchanged.
        EXPECT_TRUE(emitter.emit("test://e", R"({"x":"</script>'\""})"));
        EXPECT_TRUE(emitter.emit("test://e2", R"({"x":"</script>'\""})"));
    }).join();
    EXPECT_EQ(js("return await window.kept")["value"], nlohmann::json({{"x", "</script>'\""}}));
    EXPECT_EQ(js("return window.removedGot")["value"], nlohmann::json::array());

    // The program keeps listener ids per event. After the reload every entry must be empty:
    // registrations made by the previous page load are dropped.
    ASSERT_FALSE(window_->listeners()["test://e2"].empty());
    webkit_web_view_reload(window_->view());
    ASSERT_TRUE(wait_loaded(true));
    // pageLoads counts loads of the page, so 2 confirms the reload really happened.
    EXPECT_EQ(js("return window.pageLoads")["value"], 2);
    for (const auto& [event, ids] : window_->listeners()) {
        EXPECT_TRUE(ids.empty()) << event;
    }
}

TEST_F(MainWindowTest, LinksOutGoToTheOpenerAndTheViewStays) {
    // This waits until the opener has received the given total, not one more than before.
    const auto click_and_wait = [&](const char* id, std::size_t opened) {
        js(std::string("document.getElementById('") + id + "').click(); return 1;");
        return wait_for([&] { return opener_.opened.size() >= opened; });
    };
    ASSERT_TRUE(click_and_wait("out", 1));
    ASSERT_TRUE(click_and_wait("blank", 2));
    js("window.open('https://popup.example/x'); return 1;");
    ASSERT_TRUE(wait_for([&] { return opener_.opened.size() >= 3; }));
    // A file link opens nothing: the mail link after it is the next one opened.
    js("document.getElementById('file').click(); return 1;");
    ASSERT_TRUE(click_and_wait("mail", 4));
    EXPECT_EQ(opener_.opened,
              (std::vector<std::string>{"https://elsewhere.example/path?q=a%20b",
                                        "https://zolve.example/help", "https://popup.example/x",
                                        "mailto:help@zolve.example?subject=Hi"}));
    // The view stays on its page, loaded only once, and no second window is opened for a link or a
    // popup.
    EXPECT_EQ(uri(), "zolve://localhost/");
    EXPECT_EQ(js("return window.pageLoads")["value"], 1);
    EXPECT_EQ(g_list_length(gtk_application_get_windows(app_->gtk())), 1U);
}

// What frame.js reports from a frame of the given name that got nothing.
nlohmann::json told_nothing(const std::string& frame) {
    return {{"frame", frame},         {"ipc", "undefined"},  {"init", "undefined"},
            {"desktop", "undefined"}, {"status", "refused"}, {"show", "refused"}};
}

// The channel is there in every frame; only the top frame's bridge is served.

TEST_F(MainWindowTest, AnIframeOfOurPageGetsNeitherTheBridgeNorTheInitScriptNorAnswers) {
    // Under the page's policy only the same-origin frame runs script: a
    // sandboxed frame's origin is not the page's 'self', and a srcdoc frame
    // is not navigated to.
    EXPECT_EQ(js("return await window.frameReports(1)")["value"],
              nlohmann::json::array({told_nothing("same-origin")}));
    // The top frame did run the init script, so the frames' "undefined" results are not caused by
    // a missing script.
    EXPECT_EQ(js("return typeof window.__TEST_INIT__")["value"], "number");
    EXPECT_EQ(js("return document.getElementsByName('srcdoc')[0].contentDocument.scripts.length")
                  ["value"],
              0);
    // No frame's request reached the backend.
    EXPECT_EQ(backend_->calls(), std::vector<std::string>{});
}

// A page whose policy lets a sandboxed frame (origin null) run script.
class LooserPolicyMainWindowTest : public MainWindowTest {
  protected:
    // Scripts from the page's own scheme are allowed from any origin, so the sandboxed frame,
    // whose origin is null, also runs frame.js.
    std::string page_policy() const override { return "default-src 'self' zolve:"; }
};

TEST_F(LooserPolicyMainWindowTest, AFrameOfAnotherOriginThatRunsScriptGetsNoAnswers) {
    // The reports are sorted by frame name, so the comparison does not depend on which frame
    // reported first.
    const auto reports =
        js("return (await window.frameReports(2)).slice()"
           ".sort((a, b) => a.frame.localeCompare(b.frame))")["value"];
    EXPECT_EQ(reports,
              nlohmann::json::array({told_nothing("same-origin"), told_nothing("sandboxed")}));
    EXPECT_EQ(backend_->calls(), std::vector<std::string>{});
}

TEST_F(MainWindowTest, OurPageGetsTheCameraAndNothingElse) {
    // Xvfb has no camera: WebKit's stand-in devices take its place.
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(window_->view()),
                                                    TRUE);
    // The tracks are stopped, so each request starts without a device still held from the one
    // before.
    const auto ask = [&](const std::string& constraints) {
        return js("try { const stream = await navigator.mediaDevices.getUserMedia(" + constraints +
                  "); stream.getTracks().forEach(t => t.stop()); return 'granted'; }"
                  " catch (e) { return e.name; }")["value"];
    };
    EXPECT_EQ(ask("{video: true}"), "granted");
    EXPECT_EQ(ask("{audio: true}"), "NotAllowedError");
    // A request that includes audio is refused as a whole, even though video alone is allowed.
    EXPECT_EQ(ask("{video: true, audio: true}"), "NotAllowedError");
    EXPECT_EQ(js("return await new Promise(done => navigator.geolocation.getCurrentPosition("
                 "() => done('granted'), e => done(e.code === e.PERMISSION_DENIED ? 'denied' :"
                 " e.code)))")["value"],
              "denied");
    EXPECT_EQ(js("return await Notification.requestPermission()")["value"], "denied");
}

TEST_F(MainWindowTest, TheIdentityReachesTheInternalTopFrameOnly) {
    EXPECT_EQ(js("return window.__ZOLVE_DESKTOP__")["value"],
              nlohmann::json::parse(identity::identity_json(kTestIdentity)));
    // The page takes the key off the global; it can.
    EXPECT_EQ(js("delete window.__ZOLVE_DESKTOP__.storageKey; "
                 "return 'storageKey' in window.__ZOLVE_DESKTOP__")["value"],
              false);
    // Another origin in the main window runs the script without getting it.
    webkit_web_view_load_uri(window_->view(), "about:blank");
    ASSERT_TRUE(wait_loaded(true));
    // The init script runs on other pages too; only the identity is withheld there.
    EXPECT_EQ(js("return typeof window.__TEST_INIT__")["value"], "number");
    EXPECT_EQ(js("return typeof window.__ZOLVE_DESKTOP__")["value"], "undefined");
}

TEST_F(MainWindowTest, ThePagesStorageIsForThisUserAlone) {
    ASSERT_EQ(js("localStorage.setItem('k', 'v'); return localStorage.getItem('k')")["value"], "v");
    for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
        // Both folders are checked, under the user's data folder and under the user's cache
        // folder.
        const std::filesystem::path folder = std::filesystem::path(base) / kDataFolderName;
        SCOPED_TRACE(folder.string());
        struct stat seen {};
        ASSERT_EQ(stat(folder.c_str(), &seen), 0);
        EXPECT_EQ(seen.st_mode & 0777, 0700u);
    }
    // What WebKit's processes make inside them (storage files, subfolders)
    // is closed to others too. They go on working meanwhile: a journal may
    // go between the listing and the look at it.
    std::size_t seen_entries = 0;
    // The error_code overloads stop the walk on an error instead of throwing; entries that vanish
    // mid-walk are handled below.
    for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator
                 it(std::filesystem::path(base) / kDataFolderName, error),
             end;
             !error && it != end; it.increment(error)) {
            struct stat seen {};
            // Only ENOENT is accepted, for an entry that was removed between the listing and the
            // lstat.
            if (lstat(it->path().c_str(), &seen) != 0) {
                EXPECT_EQ(errno, ENOENT) << it->path();
                continue;
            }
            ++seen_entries;
            EXPECT_EQ(seen.st_mode & 077, 0u) << it->path();
        }
    }
    // At least one entry was inspected, so the mode checks were not passed vacuously on empty
    // folders.
    EXPECT_NE(seen_entries, 0u);
}

TEST_F(MainWindowTest, TheRuntimeFolderIsThisUsersAloneAndThePageRuns) {
    struct stat seen {};
    // This is the runtime folder that GLib reports to the process, the one the web views get.
    ASSERT_EQ(stat(g_get_user_runtime_dir(), &seen), 0) << g_get_user_runtime_dir();
    EXPECT_EQ(seen.st_uid, geteuid());
    EXPECT_EQ(seen.st_mode & 0777, 0700u);
    EXPECT_EQ(js("return 6 * 7")["value"], 42);
}

// The frame extents include the window manager's decorations. Above and below may differ by 1 for
// an odd remainder: a 1000-pixel work area with a 521-pixel frame leaves 479 pixels, split 239 and
// 240.
TEST_F(MainWindowTest, TheWindowFrameIncludedIsCentredVerticallyInTheWorkArea) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_->window()));
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(
        gtk_widget_get_display(GTK_WIDGET(window_->window())), gdk);
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    GdkRectangle frame{};
    const auto centred = [&] {
        gdk_window_get_frame_extents(gdk, &frame);
        const int above = frame.y - area.y;
        const int below = area.y + area.height - (frame.y + frame.height);
        return std::abs(above - below) <= 1;
    };
    // The window manager places the window asynchronously, so this waits for the position rather
    // than reading it once.
    EXPECT_TRUE(wait_for(centred))
        << "frame " << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height
        << " in " << area.width << "x" << area.height;
}

// The keys tried are reload (F5, Ctrl+R), the inspector (F12, Ctrl+Shift+I), print (Ctrl+P), zoom
// (Ctrl+plus) and back (Alt+Left), followed by a plain x.
TEST_F(MainWindowTest, BrowserKeysDoNothing) {
    bool printed = false;
    g_signal_connect(window_->view(), "print",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer data) {
                         *static_cast<bool*>(data) = true;
                         return FALSE;
                     }),
                     &printed);
    gtk_window_present(window_->window());
    // The key events are sent only once the window is active and the view has focus.
    ASSERT_TRUE(wait_for([&] { return gtk_window_is_active(window_->window()) != FALSE; }));
    gtk_widget_grab_focus(GTK_WIDGET(window_->view()));
    // The marker would be lost on a reload; its value of 7 afterwards, together with pageLoads of
    // 1, shows that no reload happened.
    js("window.marker = 7; document.body.focus(); return 1;");
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_->view()));
    const struct {
        guint key;
        GdkModifierType mods;
    } keys[] = {
        {GDK_KEY_F5, GdkModifierType(0)},
        {GDK_KEY_r, GDK_CONTROL_MASK},
        {GDK_KEY_F12, GdkModifierType(0)},
        {GDK_KEY_I, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
        {GDK_KEY_p, GDK_CONTROL_MASK},
        {GDK_KEY_plus, GDK_CONTROL_MASK},
        {GDK_KEY_Left, GDK_MOD1_MASK},
        {GDK_KEY_x, GdkModifierType(0)},
    };
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    for (const auto& key : keys) {
        for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            // The event takes its own reference, which gdk_event_free releases.
            event->key.window = GDK_WINDOW(g_object_ref(gdk));
            event->key.send_event = TRUE;
            event->key.time = GDK_CURRENT_TIME;
            event->key.keyval = key.key;
            event->key.state = key.mods;
            GdkKeymapKey* codes = nullptr;
            gint n = 0;
            // The event gets the keycode of the first keymap entry for the keyval; if there is no
            // entry, the keycode stays 0.
            if (gdk_keymap_get_entries_for_keyval(
                    gdk_keymap_get_for_display(gdk_window_get_display(gdk)), key.key, &codes, &n) &&
                n > 0) {
                event->key.hardware_keycode = static_cast<guint16>(codes[0].keycode);
            }
            g_free(codes);
            gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
            // The event is delivered straight to the view widget, without going through the X
            // server.
            gtk_widget_event(GTK_WIDGET(window_->view()), event);
            gdk_event_free(event);
        }
    }
    // The plain key after them reaches the page, so they were all handled.
    ASSERT_TRUE(wait_for([&] { return js("return window.keys.includes('x')")["value"] == true; }));
    // Only the x reached the page; each browser key was consumed before the page saw it.
    EXPECT_EQ(js("return window.keys")["value"], nlohmann::json::array({"x"}));
    EXPECT_EQ(js("return window.marker")["value"], 7);
    EXPECT_EQ(js("return window.pageLoads")["value"], 1);
    // No inspector view exists, so neither inspector key opened one.
    EXPECT_EQ(webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(window_->view())),
              nullptr);
    EXPECT_FALSE(printed);
    EXPECT_EQ(uri(), "zolve://localhost/");
}

TEST_F(MainWindowTest, WindowShowRestoresShowsAndFocuses) {
    GtkWindow* window = window_->window();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    const auto iconified = [&] {
        return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    };
    // Openbox acts on an iconify request only for a window it already
    // manages, which a loaded machine may not have reached after the load.
    gtk_window_present(window);
    ASSERT_TRUE(wait_for([&] { return gtk_window_is_active(window) != FALSE; }));
    // Iconifying is asynchronous, so its result is waited for before window_show is invoked.
    gtk_window_iconify(window);
    ASSERT_TRUE(wait_for(iconified));
    // window_show returns nothing, which reads as null.
    EXPECT_EQ(js("return await window.__ZOLVE_IPC__.invoke('window_show')")["value"], nullptr);
    EXPECT_TRUE(wait_for([&] { return !iconified() && gtk_window_is_active(window); }));

    gtk_widget_hide(GTK_WIDGET(window));
    // gtk_widget_hide takes effect at once, so no wait is needed before this check.
    ASSERT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
    EXPECT_EQ(js("return await window.__ZOLVE_IPC__.invoke('window_show')")["value"], nullptr);
    EXPECT_TRUE(wait_for([&] {
        return gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_is_active(window);
    }));
}

// Figures rather than a test: run by bench/shell-bridge.sh, skipped otherwise.
TEST_F(MainWindowTest, DISABLED_BridgeFigures) {
    const std::string ipc = "window.__ZOLVE_IPC__";
    constexpr int kCalls = 2000;
    // The rate is calls per second: kCalls divided by the elapsed seconds, so 2000 calls in 0.5 s
    // give 4000.
    const auto rate = [&](const std::string& body) {
        return js("const start = performance.now(); " + body + " return Math.round(" +
                  std::to_string(kCalls) + " / ((performance.now() - start) / 1000));")["value"];
    };
    std::printf("invokes per second, one after another: %s\n",
                rate("for (let i = 0; i < " + std::to_string(kCalls) + "; ++i) await " + ipc +
                     ".invoke('vpn_status');")
                    .dump()
                    .c_str());
    // Here all calls are in flight together, which measures throughput when requests overlap.
    std::printf("invokes per second, all at once: %s\n",
                rate("await Promise.all(Array.from({length: " + std::to_string(kCalls) +
                     "}, () => " + ipc + ".invoke('vpn_status')));")
                    .dump()
                    .c_str());

    // From the program's emit to the page's handler, seen back here as the
    // title the handler sets: an upper bound of the one-way latency.
    js("await " + ipc + ".listen('bench://e', (n) => { document.title = String(n); }); return 1;");
    vpn::EventEmitter& emitter = *app_;
    std::vector<double> micros;
    // Each emit waits until its number shows in the title, so at most one event is in flight at a
    // time.
    for (int n = 1; n <= 500; ++n) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(emitter.emit("bench://e", std::to_string(n)));
        ASSERT_TRUE(wait_for([&] {
            const char* title = webkit_web_view_get_title(window_->view());
            return title != nullptr && std::string(title) == std::to_string(n);
        }));
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::ranges::sort(micros);
    // The 500 samples are sorted: the median is index 250, p90 is index 450, and the maximum is
    // the last sample.
    std::printf("emit to handler and back, microseconds: median %.0f, p90 %.0f, max %.0f\n",
                micros[micros.size() / 2], micros[micros.size() * 9 / 10], micros.back());
}

}  // namespace
}  // namespace zolve::shell
