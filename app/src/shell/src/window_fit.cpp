#include "zolve/shell/window_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zolve::shell {

namespace {

// Nearest integer with halves away from zero, inside the signed 32-bit
// range; not a number counts as 0.
std::int32_t to_pixels(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double rounded = std::round(value);
    constexpr double kLow = std::numeric_limits<std::int32_t>::min();
    constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(rounded, kLow, kHigh));
}

}  // namespace

WindowPlacement fit_to_work_area(PhysicalRect work_area, double scale, PhysicalSize outer,
                                 PhysicalSize inner) {
    // A monitor that reports no usable scale is taken at 1; fmin and fmax
    // keep the bounds when a quotient is not a number.
    if (!std::isfinite(scale) || scale <= 0) {
        scale = 1;
    }
    const double frame = std::max(0.0, double(outer.height) - double(inner.height)) / scale;
    const double work_width = double(work_area.width) / scale;
    const double work_height = double(work_area.height) / scale;
    const double width =
        std::fmax(std::fmin(work_width - 2 * kWorkAreaMargin, kMainWidth), kMainMinWidth);
    const double height = std::fmax(
        std::fmin(work_height - frame - 2 * kWorkAreaMargin, kMainHeight), kMainMinHeight);
    const double dx = scale * std::max(work_width - width, 0.0) * 0.5;
    const double dy = scale * std::max(work_height - (frame + height), 0.0) * 0.5;
    return WindowPlacement{
        .inner_width = width,
        .inner_height = height,
        .x = to_pixels(double(work_area.x) + double(to_pixels(dx))),
        .y = to_pixels(double(work_area.y) + double(to_pixels(dy))),
    };
}

void fit_to_work_area(FittableWindow& window) {
    const auto monitor = window.monitor();
    const auto outer = window.outer_size();
    const auto inner = window.inner_size();
    if (!monitor || !outer || !inner) {
        return;
    }
    const WindowPlacement placement =
        fit_to_work_area(monitor->work_area, monitor->scale, *outer, *inner);
    window.set_inner_size(placement.inner_width, placement.inner_height);
    window.move_to(placement.x, placement.y);
}

}  // namespace zolve::shell
