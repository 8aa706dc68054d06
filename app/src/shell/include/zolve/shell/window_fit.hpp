#pragma once

#include <cstdint>
#include <optional>

namespace zolve::shell {

inline constexpr double kMainWidth = 1000;
inline constexpr double kMainHeight = 640;
inline constexpr double kMainMinWidth = 760;
inline constexpr double kMainMinHeight = 520;
// Logical pixels of work area kept free on each side while it allows.
inline constexpr double kWorkAreaMargin = 8;

struct PhysicalRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct PhysicalSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct WindowPlacement {
    double inner_width = 0;   // logical pixels
    double inner_height = 0;  // logical pixels
    std::int32_t x = 0;       // outer top-left corner, physical pixels
    std::int32_t y = 0;
    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// Sizes the window to at most 1000 x 640 and at least 760 x 520 logical
// pixels inside the work area, its content centred horizontally and the whole
// window, frame included, vertically. The frame is the outer height minus
// the inner height.
WindowPlacement fit_to_work_area(PhysicalRect work_area, double scale, PhysicalSize outer,
                                 PhysicalSize inner);

// The parts of a window that fitting asks and changes (a GTK window in the
// program, a recording fake in tests).
class FittableWindow {
  public:
    virtual ~FittableWindow() = default;
    struct Monitor {
        PhysicalRect work_area;
        double scale = 1;
    };
    virtual std::optional<Monitor> monitor() = 0;
    virtual std::optional<PhysicalSize> outer_size() = 0;
    virtual std::optional<PhysicalSize> inner_size() = 0;
    virtual void set_inner_size(double width, double height) = 0;
    virtual void move_to(std::int32_t x, std::int32_t y) = 0;
};

// Without a monitor or a size the window keeps what it has.
void fit_to_work_area(FittableWindow& window);

}  // namespace zolve::shell
