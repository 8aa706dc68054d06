#pragma once

// The tray's menu and icon handlers. The tray never connects by itself: its
// toggle item sends tray://toggle-vpn to the page, which runs its own flow.

#include <functional>
#include <memory>
#include <string_view>

#include "zolve/base/result.hpp"
#include "zolve/vpn/event_emitter.hpp"

namespace zolve::tray {

// The menu's items, in this order, without separators.
namespace item_id {
inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kToggle = "toggle";
inline constexpr std::string_view kQuit = "quit";
}  // namespace item_id

inline constexpr std::string_view kOpenText = "Open";
inline constexpr std::string_view kQuitText = "Quit";
inline constexpr std::string_view kToggleVpnEvent = "tray://toggle-vpn";

// What the handlers reach in the application. Called on the main thread.
struct TrayActions {
    std::function<void()> show_main_window;
    std::function<void()> request_quit;
    std::shared_ptr<vpn::EventEmitter> emitter;
};

// Sends `event` to the page with no payload (the page sees null).
Result<void> emit_signal(vpn::EventEmitter& emitter, std::string_view event);

// toggle: tray://toggle-vpn (a failure to send is ignored); open: the main
// window; quit: the quit sequence; any other id: nothing.
void on_tray_menu(const TrayActions& actions, std::string_view id);

struct TrayIconEvent {
    enum class Kind { click, double_click, enter, move, leave };
    enum class Button { left, middle, right };
    enum class ButtonState { pressed, released };
    Kind kind = Kind::click;
    Button button = Button::left;
    ButtonState state = ButtonState::released;
};

// A left click, on release, brings the main window back; every other event
// is ignored.
void on_tray_icon(const TrayActions& actions, const TrayIconEvent& event);

}  // namespace zolve::tray
