#include "zolve/program/run_app.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <malloc.h>
#include <pthread.h>

#include <csignal>
#include <cstring>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "program_tray.hpp"
#include "zolve/assets/web_assets.hpp"
#include "zolve/base/async/runtime.hpp"
#include "zolve/desktop_linux/device_identity.hpp"
#include "zolve/desktop_linux/libnotify_notifier.hpp"
#include "zolve/dns/dns_command_rows.hpp"
#include "zolve/dns/dns_config.hpp"
#include "zolve/dns/dns_settings.hpp"
#include "zolve/dns/doh_resolver.hpp"
#include "zolve/dns/real_upstream.hpp"
#include "zolve/identity/identity.hpp"
#include "zolve/quit/quit_guard.hpp"
#include "zolve/quit/quit_sequence.hpp"
#include "zolve/shell/main_thread.hpp"
#include "zolve/shell/main_window.hpp"
#include "zolve/shell/window_commands.hpp"
#include "zolve/transport/http_client.hpp"
#include "zolve/transport/speed_test_clients.hpp"
#include "zolve/transport/speed_test_command_rows.hpp"
#include "zolve/transport/transport_command_rows.hpp"
#include "zolve/update/update_install.hpp"
#include "zolve/vpn/vpn_command_rows.hpp"

namespace zolve::program {

namespace {

using protocol::VpnStatus;

constexpr int kFatalExitCode = 1;
constexpr int kContextFailedExitCode = 101;
constexpr int kMallocArenas = 2;
constexpr const char* kContextThreadName = "app-context";  // at most 15 characters

int fatal(const std::string& line) {
    std::cerr << (line + '\n') << std::flush;
    return kFatalExitCode;
}

// The context is built on a thread of its own with a large stack, as the
// generated context has always been; the thread is joined before the
// application is built.
struct ContextJob {
    const assets::EmbeddedTable* table;
    std::optional<Result<context::AppContext>> result;
};

Result<Result<context::AppContext>> build_context_on_thread(const assets::EmbeddedTable& table) {
    ContextJob job{&table, std::nullopt};
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) {
        return fail("{} (os error {})", std::strerror(error), error);
    }
    int error = pthread_attr_setstacksize(&attributes, kContextThreadStackBytes);
    pthread_t thread{};
    if (error == 0) {
        error = pthread_create(
            &thread, &attributes,
            [](void* data) -> void* {
                auto* context_job = static_cast<ContextJob*>(data);
                pthread_setname_np(pthread_self(), kContextThreadName);
                context_job->result = context::generate_context(*context_job->table);
                return nullptr;
            },
            &job);
    }
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        return fail("{} (os error {})", std::strerror(error), error);
    }
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

// The quit sequence as the application state holds it (request_quit finds it
// by type).
using SharedQuitSequence = std::shared_ptr<quit::QuitSequence>;

// Work posted to the GTK loop from the runtime checks that the App is still
// there: run_app clears this before the App goes.
using AppToken = std::shared_ptr<shell::App*>;

gboolean on_exit_signal(gpointer data) {
    // A session end or an interrupt is an exit request without a code.
    static_cast<shell::App*>(data)->request_exit(std::nullopt);
    return G_SOURCE_CONTINUE;
}

void on_second_instance(GApplication*, gpointer data) {
    // The second start's arguments and folder are not used.
    shell::show_main_window(*static_cast<shell::App*>(data));
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Zolve");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer app) -> WebKitWebView* {
                         shell::WebWindow* window =
                             static_cast<shell::App*>(app)->window(shell::kMainWindowLabel);
                         return window ? window->view() : nullptr;
                     }),
                     data);
}

// The machine's identity and the page's store key, from the machine's files
// and the Secret Service.
std::string device_identity_script(const context::AppContext& app_context) {
    return identity::identity_script(
        desktop_linux::compute_device_identity(std::string(app_context.version)));
}

// The registration until the App takes it over.
struct Registration {
    GtkApplication* application;
    ~Registration() {
        if (application != nullptr) {
            g_object_unref(application);
        }
    }
};

}  // namespace

void request_quit(shell::App& app) {
    if (auto* sequence = app.state().find<SharedQuitSequence>(); sequence && *sequence) {
        (*sequence)->request_quit();
    }
}

tray::TrayActions tray_actions(shell::App& app) {
    shell::App* const target = &app;
    return {
        .show_main_window = [target] { shell::show_main_window(*target); },
        .request_quit = [target] { request_quit(*target); },
        .emitter = std::shared_ptr<vpn::EventEmitter>(target, [](vpn::EventEmitter*) {}),
    };
}

int run_app(ProgramDeps parts) {
    // Some forty threads (the runtime's workers, the blocking pool, curl's,
    // GTK's and WebKit's), nearly all waiting: glibc would give each one that
    // allocates an arena of its own and keep the pages freed in it. Two are
    // enough for a program that mostly waits; set before any thread starts.
    mallopt(M_ARENA_MAX, kMallocArenas);
    // A second start hands itself to the running instance before it builds
    // anything else.
    auto application =
        shell::register_application(std::string(shell::kApplicationId), parts.automation);
    if (!application) {
        return fatal(
            fmt::format("error while building the zolve desktop app: {}", application.error()));
    }
    if (g_application_get_is_remote(G_APPLICATION(*application))) {
        shell::hand_to_running_instance(*application);
        return 0;
    }
    Registration registration{*application};

    const std::shared_ptr<time::TimeSource> time = time::real_time();
    const dns::DnsConfig defaults;
    auto upstream =
        std::make_shared<dns::RealUpstream>(dns::RealUpstreamOptions{.ca_file = parts.ca_file});
    const dns::DohResolver resolver(upstream, time, dns::convert_dns_config(defaults),
                                    dns::cache_capacity_of(defaults));

    transport::HttpClientConfig client_config = transport::http_client_builder(resolver);
    client_config.ca_file = parts.ca_file;
    auto client = transport::HttpClient::build(std::move(client_config));
    if (!client) {
        return fatal(fmt::format("failed to build the HTTP client: {}", client.error()));
    }

    const assets::EmbeddedTable& table = parts.assets ? *parts.assets : assets::web_assets();
    auto context = build_context_on_thread(table);
    if (!context) {
        return fatal(fmt::format("unable to create thread with 8MiB stack: {}", context.error()));
    }
    if (!*context) {
        std::cerr << fmt::format("the generated application context failed during creation: {}\n",
                                 context->error())
                  << std::flush;
        return kContextFailedExitCode;
    }
    const context::AppContext& app_context = **context;
    // The device's identity waits on the Secret Service (D-Bus round trips
    // and a session's key exchange): it is worked out while GTK, the runtime
    // and the window's parts are set up, and joined when the window is made.
    std::future<std::string> identity = std::async(
        std::launch::async, parts.identity_script ? parts.identity_script : device_identity_script,
        std::cref(app_context));

    auto runtime = async::Runtime::start();
    if (!runtime) {
        return fatal(
            fmt::format("error while building the zolve desktop app: {}", runtime.error()));
    }
    const assets::AssetServer asset_server = app_context.asset_server();
    auto built = shell::App::create({
        .application_id = std::string(app_context.identifier),
        .product_name = std::string(app_context.product_name),
        .version = std::string(app_context.version),
        .assets = &asset_server,
        .capability = app_context.capability,
        .data_folder = parts.data_folder,
        .cache_folder = parts.cache_folder,
        .sandbox = parts.sandbox,
        .opener = nullptr,
        .runtime = (*runtime)->executor(),
        .automation = parts.automation,
        .application = std::exchange(registration.application, nullptr),
    });
    if (!built) {
        return fatal(fmt::format("error while building the zolve desktop app: {}", built.error()));
    }
    std::unique_ptr<shell::App> app = std::move(*built);
    // The runtime's tasks (forwarders, commands, the quit task) reach the App:
    // they end before it goes, on every way out of here.
    struct RuntimeEndsFirst {
        async::Runtime& runtime;
        ~RuntimeEndsFirst() { runtime.shutdown(); }
    } runtime_ends_first{**runtime};

    quit::QuitGuard guard;
    commands::AppState& state = app->state();
    state.manage(resolver);
    // The speed test's clients trust what the program's own client trusts.
    transport::SpeedTestClientsOptions speed_options;
    speed_options.build = [ca_file = parts.ca_file](transport::HttpClientConfig config) {
        config.ca_file = ca_file;
        return transport::HttpClient::build(std::move(config));
    };
    state.manage(transport::SpeedTestClients(resolver, std::move(speed_options)));
    state.manage(guard);
    state.manage(std::move(*client));

    shell::App* const app_pointer = app.get();
    update::UpdaterSettings update_settings;
    update_settings.installed_version = std::string(app_context.version);
    update_settings.manifest_urls = parts.update_manifest_urls;
    update_settings.public_key = parts.updater_public_key;
    update_settings.launch.starter = update::pkexec_starter(parts.pkexec);
    update_settings.quit.request_quit = [app_pointer] {
        request_quit(*app_pointer);
    };
    update_settings.quit.quit_started = [guard] {
        return guard.quitting();
    };
    const auto updater = std::make_shared<update::Updater>(std::move(update_settings));
    for (auto rows :
         {transport::transport_command_rows({.waves = {upstream, time}}), dns::dns_command_rows(),
          shell::window_command_rows([app_pointer] { shell::show_main_window(*app_pointer); }),
          vpn::vpn_command_rows(), transport::speed_test_command_rows(),
          update::update_command_rows(updater)}) {
        if (auto added = app->dispatcher().add_rows(std::move(rows)); !added) {
            return fatal(
                fmt::format("error while building the zolve desktop app: {}", added.error()));
        }
    }
    g_signal_connect(app->gtk(), "activate", G_CALLBACK(on_second_instance), app_pointer);
    if (parts.automation) {
        webkit_web_context_set_automation_allowed(app->web_context(), TRUE);
        g_signal_connect(app->web_context(), "automation-started",
                         G_CALLBACK(on_automation_started), app_pointer);
    }
    auto notifier = std::make_shared<desktop_linux::LibnotifyNotifier>();

    if (!parts.service.identity) {
        parts.service.identity = std::make_shared<vpn::PidFileServiceIdentity>();
    }
    auto setup = setup_app(
        *app,
        {
            .context = &app_context,
            .connector = std::make_shared<vpn::UnixSocketConnector>(std::move(parts.service)),
            .notifier = notifier,
            .time = time,
            .tray = parts.tray ? parts.tray : std::make_shared<ProgramTray>(),
            .identity_script = [&identity](const context::AppContext&) { return identity.get(); },
        });
    if (!setup) {
        return fatal(fmt::format("error while building the zolve desktop app: {}", setup.error()));
    }

    const AppToken token = std::make_shared<shell::App*>(app_pointer);
    auto sequence = std::make_shared<quit::QuitSequence>(quit::QuitDeps{
        .guard = guard,
        .runtime = (*runtime)->executor(),
        .time = time,
        .backend =
            [app_pointer] {
                return *app_pointer->state().find<std::shared_ptr<vpn::VpnBackend>>();
            },
        .status =
            [app_pointer] { return *app_pointer->state().find<async::WatchReceiver<VpnStatus>>(); },
        .exit =
            [weak = std::weak_ptr<shell::App*>(token)](int code) {
                shell::post_to_main_thread([weak, code] {
                    if (const AppToken alive = weak.lock()) {
                        (*alive)->request_exit(code);
                    }
                });
            },
        .deadline = parts.quit_deadline,
    });
    state.manage(sequence);
    if (parts.on_started) {
        parts.on_started(*app);
    }

    const guint signal_sources[] = {
        g_unix_signal_add(SIGTERM, on_exit_signal, app_pointer),
        g_unix_signal_add(SIGINT, on_exit_signal, app_pointer),
        g_unix_signal_add(SIGHUP, on_exit_signal, app_pointer),
    };
    const auto registered = *state.find<async::WatchReceiver<VpnStatus>>();
    const int code = app->run([&](const shell::ExitRequest& request) {
        return quit::on_run_event(*sequence, registered, request.code) ==
               quit::ExitVerdict::hold_back;
    });
    for (const guint source : signal_sources) {
        g_source_remove(source);
    }
    (*runtime)->shutdown();
    *token = nullptr;
    return code;
}

}  // namespace zolve::program
