#pragma once

// What the tray shows for a VPN status and the reconnecting flag:
//
//   status         reconnecting  image         tooltip                   toggle        enabled
//   Connecting     false         connecting    "Zolve — Connecting"      "Disconnect"  no
//   Connecting     true          connecting    "Zolve — Reconnecting…"   "Disconnect"  yes
//   Connected      either        connected     "Zolve — Connected"       "Disconnect"  yes
//   Disconnecting  either        connecting    "Zolve — Connecting"      "Disconnect"  no
//   Disconnected   either        disconnected  "Zolve — Disconnected"    "Connect"     yes

#include <cstdint>
#include <span>
#include <string_view>

#include "zolve/protocol/vpn_status.hpp"

namespace zolve::tray {

enum class TrayImage { connected, connecting, disconnected };

struct TrayView {
    TrayImage image;
    std::string_view tooltip;
    std::string_view toggle_text;
    bool toggle_enabled;

    friend bool operator==(const TrayView&, const TrayView&) = default;
};

TrayView tray_view(protocol::VpnStatus status, bool reconnecting);

// The image's PNG file, 64 x 64 RGBA with 8 bits per channel, kept in the
// program.
std::span<const std::uint8_t> tray_image_png(TrayImage image);
// A short name of the image ("connected", ...), for file and icon names.
std::string_view tray_image_name(TrayImage image);

}  // namespace zolve::tray
