#pragma once

// The desktop program's start-up and event loop. The shipped entry runs it
// with the defaults; only the test build sets other parts.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "zolve/assets/embedded_table.hpp"
#include "zolve/context/app_context.hpp"
#include "zolve/program/setup_app.hpp"
#include "zolve/quit/quit_sequence.hpp"
#include "zolve/tray/tray_handlers.hpp"
#include "zolve/update/launch_installer.hpp"
#include "zolve/update/update_install.hpp"
#include "zolve/vpn/unix_socket_connector.hpp"

namespace zolve::program {

// The program's settings; the defaults are the shipped program's.
struct ProgramDeps {
    // The page's files (null: the embedded front end).
    const assets::EmbeddedTable* assets = nullptr;
    // The service's socket, pid file and user. An empty identity: the pid
    // file of the service.
    vpn::UnixSocketConnectorOptions service;
    // Local storage and caches of the web view (empty: the XDG folders).
    std::filesystem::path data_folder;
    std::filesystem::path cache_folder;
    // CA bundle of the HTTP client and the DNS-over-HTTPS queries (empty:
    // the system trust store).
    std::string ca_file;
    // The updater's manifest URLs and signing key, and the pkexec that runs
    // the privileged install (defaults: the build's settings).
    std::string update_manifest_urls = std::string(update::built_in_manifest_urls());
    std::string updater_public_key = std::string(update::built_in_public_key());
    std::filesystem::path pkexec = update::kPkexecPath;
    // Lets WebKitWebDriver drive the main window's web view.
    bool automation = false;
    bool sandbox = true;
    std::shared_ptr<TraySetup> tray;  // null: the AppIndicator tray
    std::function<std::string(const context::AppContext&)> identity_script;  // empty: the device's
    // One budget for stopping the VPN on quit and waiting for Disconnected.
    time::Duration quit_deadline = quit::kQuitDeadline;
    // Called once the main window exists, before the event loop runs (the
    // test build's measurements).
    std::function<void(shell::App&)> on_started;
};

// Thread that builds the application context, and its stack.
inline constexpr std::size_t kContextThreadStackBytes = std::size_t{8} << 20;

// Returns the process exit code once the event loop has ended: 0 after an
// exit request let through, 101 when the application context could not be
// built, 1 after another fatal start-up failure (its line on standard error).
// A second start hands itself to the running instance and returns 0.
int run_app(ProgramDeps parts = {});

// Starts the quit sequence once (tray Quit, updater).
void request_quit(shell::App& app);

// What the tray's handlers reach: the main window, the quit sequence and the
// page's events. The App must outlive the actions.
tray::TrayActions tray_actions(shell::App& app);

}  // namespace zolve::program
