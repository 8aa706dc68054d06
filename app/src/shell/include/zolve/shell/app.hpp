#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zolve/assets/asset_server.hpp"
#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/commands/app_state.hpp"
#include "zolve/commands/command_table.hpp"
#include "zolve/context/capability.hpp"
#include "zolve/shell/url_guard.hpp"
#include "zolve/shell/web_window.hpp"
#include "zolve/vpn/event_emitter.hpp"

namespace zolve::shell {

inline constexpr std::string_view kDataFolderName = "com.zolvevpn.desktop";
inline constexpr std::string_view kApplicationId = "com.zolvevpn.desktop";

// Why the program was asked to end. A handler may hold the request back.
struct ExitRequest {
    enum class Reason { last_window_closed, exit_called };
    Reason reason;
    std::optional<int> code;
};

struct AppOptions {
    std::string application_id = std::string(kApplicationId);
    std::string product_name = "Zolve";
    std::string version;
    // The page's files; the server must outlive the App.
    const assets::AssetServer* assets = nullptr;
    context::Capability capability;
    // Local storage and caches; empty: $XDG_DATA_HOME and $XDG_CACHE_HOME
    // (GLib's defaults when unset), each with kDataFolderName.
    std::filesystem::path data_folder;
    std::filesystem::path cache_folder;
    bool sandbox = true;
    ExternalOpener* opener = nullptr;  // null: GIO's default handlers
    async::Executor runtime;           // where task commands run
    // Web views that WebKitWebDriver may drive (the test build only).
    bool automation = false;
    // Registered already by register_application (the App takes it over);
    // null: registered here.
    GtkApplication* application = nullptr;
};

// The process prepared for WebKit (process_setup.hpp; `automation` as
// AppOptions::automation), GTK initialised and
// the application registered on the session bus, the first step of a start:
// a second start finds the running instance here (g_application_get_is_remote),
// before anything costly is built. Fails when there is no private runtime
// folder, no display or the registration fails.
Result<GtkApplication*> register_application(const std::string& application_id, bool automation);

// Hands a second start to the running instance (which shows its main
// window) and lets go of the registration before the process ends.
void hand_to_running_instance(GtkApplication* application);

// The web-view application over GtkApplication: the state, the windows by
// label, the page bridge and the command dispatcher. Lives on the GTK thread.
class App final : public vpn::EventEmitter {
  public:
    // Fails as a value when there is no display or GTK cannot start.
    static Result<std::unique_ptr<App>> create(AppOptions options);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    commands::AppState& state() { return state_; }
    commands::CommandDispatcher& dispatcher() { return dispatcher_; }
    GtkApplication* gtk() const { return app_; }
    WebKitWebContext* web_context() const { return context_; }
    ExternalOpener& opener() { return *opener_; }
    const AppOptions& options() const { return options_; }

    // A window with a web view bound to the bridge; `init_script` (may be
    // empty) runs in the top frame before the page's scripts at every load.
    Result<WebWindow*> create_window(std::string label, std::string_view init_script);
    WebWindow* window(std::string_view label);

    // Every page that listens to `event` gets the payload (JSON text). Any
    // thread: the delivery is posted to the GTK loop, in the order emitted,
    // and dropped when the App is gone by then.
    Result<void> emit(std::string_view event, std::string payload_json) override;

    // Runs the event loop until an exit request is let through; its code, or
    // 0. The handler (optional) returns true to hold a request back.
    int run(std::function<bool(const ExitRequest&)> on_exit_requested = {});
    void request_exit(std::optional<int> code);

    // Called by the bridge for one message of a page.
    void handle_page_message(WebWindow& window, WebKitWebView* view, JSCValue* message,
                             WebKitScriptMessageReply* reply);
    void forget_window(WebWindow& window);

  private:
    explicit App(AppOptions options);
    void answer_core(WebWindow& window, commands::InvokeCall& call);
    void deliver(WebWindow& window, std::string_view event, const std::string& payload_json);
    void exit_requested(ExitRequest request);

    AppOptions options_;
    std::unique_ptr<ExternalOpener> own_opener_;
    ExternalOpener* opener_;
    GtkApplication* app_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    commands::AppState state_;
    commands::CommandDispatcher dispatcher_;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
    std::function<bool(const ExitRequest&)> on_exit_requested_;
    GMainLoop* loop_ = nullptr;
    int exit_code_ = 0;
    // Work posted to the loop holds a weak reference, so that what runs after
    // the App has gone does nothing.
    std::shared_ptr<App*> alive_ = std::make_shared<App*>(this);
};

}  // namespace zolve::shell
