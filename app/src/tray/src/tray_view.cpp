#include "zolve/tray/tray_view.hpp"

#include "tray_images.hpp"

namespace zolve::tray {

TrayView tray_view(protocol::VpnStatus status, bool reconnecting) {
    using protocol::VpnStatus;
    switch (status) {
        case VpnStatus::Connecting:
            // A tunnel being reconnected may still be given up.
            return reconnecting
                       ? TrayView{TrayImage::connecting, "Zolve — Reconnecting…", "Disconnect",
                                  true}
                       : TrayView{TrayImage::connecting, "Zolve — Connecting", "Disconnect", false};
        case VpnStatus::Connected:
            return {TrayImage::connected, "Zolve — Connected", "Disconnect", true};
        case VpnStatus::Disconnecting:
            return {TrayImage::connecting, "Zolve — Connecting", "Disconnect", false};
        case VpnStatus::Disconnected:
            break;
    }
    return {TrayImage::disconnected, "Zolve — Disconnected", "Connect", true};
}

std::span<const std::uint8_t> tray_image_png(TrayImage image) {
    switch (image) {
        case TrayImage::connected:
            return images::kConnectedPng;
        case TrayImage::connecting:
            return images::kConnectingPng;
        case TrayImage::disconnected:
            break;
    }
    return images::kDisconnectedPng;
}

std::string_view tray_image_name(TrayImage image) {
    switch (image) {
        case TrayImage::connected:
            return "connected";
        case TrayImage::connecting:
            return "connecting";
        case TrayImage::disconnected:
            break;
    }
    return "disconnected";
}

}  // namespace zolve::tray
