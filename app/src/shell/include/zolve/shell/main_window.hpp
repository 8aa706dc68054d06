#pragma once

#include <string_view>

#include "zolve/base/result.hpp"
#include "zolve/shell/app.hpp"
#include "zolve/shell/window_fit.hpp"

namespace zolve::shell {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Zolve";

// The window labelled "main", "Zolve", 1000 x 640 (at least 760 x 520),
// fitted to its monitor's work area, browser keys off, showing the page at
// zolve://localhost/ with `identity_script` run before the page's scripts.
Result<WebWindow*> create_main_window(App& app, std::string_view identity_script);

// Leaves the minimised state, shows and focuses the main window; nothing
// when there is none.
void show_main_window(App& app);

// The GdkMonitor and GtkWindow behind fitting.
class GtkFittableWindow final : public FittableWindow {
  public:
    explicit GtkFittableWindow(GtkWindow* window) : window_(window) {}
    std::optional<Monitor> monitor() override;
    std::optional<PhysicalSize> outer_size() override;
    std::optional<PhysicalSize> inner_size() override;
    void set_inner_size(double width, double height) override;
    void move_to(std::int32_t x, std::int32_t y) override;

  private:
    int scale() const;
    GtkWindow* window_;
};

}  // namespace zolve::shell
