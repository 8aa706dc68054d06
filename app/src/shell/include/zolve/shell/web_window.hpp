#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace zolve::shell {

class App;

// A top-level window with one web view, known to the App by its label. Owned
// by the App; destroyed with its GTK window.
class WebWindow {
  public:
    WebWindow(App& app, std::string label, GtkWindow* window, WebKitWebView* view);
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    App& app() const { return *app_; }
    const std::string& label() const { return label_; }
    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    // What each message of this window's bridge carries (bridge_script.hpp).
    const std::string& bridge_key() const { return bridge_key_; }
    void set_bridge_key(std::string key) { bridge_key_ = std::move(key); }

    // Event listeners of the current page load, by event name.
    std::map<std::string, std::set<std::uint64_t>, std::less<>>& listeners() { return listeners_; }

  private:
    App* app_;
    std::string label_;
    GtkWindow* window_;
    WebKitWebView* view_;
    std::string bridge_key_;
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
};

}  // namespace zolve::shell
