#pragma once

#include <cstdint>
#include <string_view>

namespace zolve::context {

// The default icon of the program's windows, as a PNG image.
struct WindowIcon {
    std::string_view png;
    std::uint32_t width;
    std::uint32_t height;
};

// Drawn at build time by tools/embed-assets/window-icon.mjs.
WindowIcon window_icon();

}  // namespace zolve::context
