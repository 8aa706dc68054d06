#include "zolve/tray/tray_status_task.hpp"

#include "zolve/base/async/select.hpp"

namespace zolve::tray {

namespace {

void draw(TrayIcon& icon, TrayMenuItem& toggle, const TrayView& view) {
    // A failed step leaves that part as it was; the others still change.
    (void)icon.set_image(view.image);
    (void)icon.set_tooltip(view.tooltip);
    (void)toggle.set_text(view.toggle_text);
    (void)toggle.set_enabled(view.toggle_enabled);
}

}  // namespace

async::Awaitable<void> tray_status_task(std::shared_ptr<TrayIcon> icon,
                                        std::shared_ptr<TrayMenuItem> toggle,
                                        async::WatchReceiver<protocol::VpnStatus> status,
                                        async::WatchReceiver<bool> reconnecting) {
    for (;;) {
        auto woke = co_await async::first_of(status.changed(), reconnecting.changed());
        const bool open = woke.index() == 0 ? std::get<0>(woke) : std::get<1>(woke);
        if (!open) {
            co_return;
        }
        const TrayView view =
            tray_view(status.borrow_and_mark_seen(), reconnecting.borrow_and_mark_seen());
        draw(*icon, *toggle, view);
    }
}

}  // namespace zolve::tray
