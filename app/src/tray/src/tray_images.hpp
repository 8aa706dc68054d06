#pragma once

#include <cstdint>
#include <span>

namespace zolve::tray::images {

// The PNG files of images/, embedded by the build (tray_images.cpp.in).
extern const std::span<const std::uint8_t> kConnectedPng;
extern const std::span<const std::uint8_t> kConnectingPng;
extern const std::span<const std::uint8_t> kDisconnectedPng;

}  // namespace zolve::tray::images
