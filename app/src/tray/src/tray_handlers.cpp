#include "zolve/tray/tray_handlers.hpp"

namespace zolve::tray {

Result<void> emit_signal(vpn::EventEmitter& emitter, std::string_view event) {
    return emitter.emit(event, "null");
}

void on_tray_menu(const TrayActions& actions, std::string_view id) {
    if (id == item_id::kToggle) {
        if (actions.emitter) {
            (void)emit_signal(*actions.emitter, kToggleVpnEvent);
        }
    } else if (id == item_id::kOpen) {
        if (actions.show_main_window) {
            actions.show_main_window();
        }
    } else if (id == item_id::kQuit) {
        if (actions.request_quit) {
            actions.request_quit();
        }
    }
}

void on_tray_icon(const TrayActions& actions, const TrayIconEvent& event) {
    if (event.kind == TrayIconEvent::Kind::click && event.button == TrayIconEvent::Button::left &&
        event.state == TrayIconEvent::ButtonState::released && actions.show_main_window) {
        actions.show_main_window();
    }
}

}  // namespace zolve::tray
