/*
 * Tests the pure window fitting, the fitting of a fake window, both navigation guards and the
 * browser-key filter. Cases sit in tables and are traced by name, URL or keyval. A fake window
 * records the size and move it is given, and an opener records the URIs handed to it, so no
 * display or desktop handler is needed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "zolve/shell/browser_keys.hpp"
#include "zolve/shell/url_guard.hpp"
#include "zolve/shell/window_fit.hpp"

namespace zolve::shell {
namespace {

// One table row: the inputs to fit_to_work_area and the placement it must return, named for the
// trace.
struct FitCase {
    const char* name;
    PhysicalRect work_area;
    double scale;
    PhysicalSize outer;
    PhysicalSize inner;
    WindowPlacement expected;
};

TEST(FitToWorkArea, SizesAndCentresInTheWorkArea) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    // Full HD row: frame 672 - 640 = 32, width min(1920 - 16, 1000) = 1000, height min(1040 - 32 -
    // 16, 640) = 640, x (1920 - 1000) / 2 = 460, y (1040 - 672) / 2 = 184. At scale 1.5 the work
    // area is 900 x 480 logical and the frame 30, so the width is 884 and the height rises to the
    // 520 minimum; x = 1.5 x 16 / 2 = 12, and y is 0 because the window is taller than the area.
    const FitCase cases[] = {
        {"full hd, 32 px frame",
         {0, 0, 1920, 1040},
         1,
         {1000, 672},
         {1000, 640},
         {1000, 640, 460, 184}},
        {"offset work area",
         {100, 40, 1920, 1040},
         1,
         {1000, 672},
         {1000, 640},
         {1000, 640, 560, 224}},
        {"scale 1.5, taller than the work area",
         {0, 0, 1350, 720},
         1.5,
         {1500, 1005},
         {1500, 960},
         {884, 520, 12, 0}},
        {"scale 2", {0, 0, 3840, 2160}, 2, {2000, 1344}, {2000, 1280}, {1000, 640, 920, 408}},
        {"770 logical wide", {0, 0, 770, 800}, 1, {760, 560}, {760, 520}, {760, 640, 5, 60}},
        {"narrower than the minimum",
         {0, 0, 700, 500},
         1,
         {760, 552},
         {760, 520},
         {760, 520, 0, 0}},
        {"outer smaller than inner",
         {0, 0, 1920, 1040},
         1,
         {1000, 600},
         {1000, 640},
         {1000, 640, 460, 200}},
        {"not a number as scale",
         {0, 0, 1920, 1040},
         std::nan(""),
         {1000, 672},
         {1000, 640},
         {1000, 640, 460, 184}},
        {"offset past 32 bits",
         {kMax, kMax, 1920, 1040},
         1,
         {1000, 672},
         {1000, 640},
         {1000, 640, kMax, kMax}},
    };
    // SCOPED_TRACE puts the case name on any failure in this pass.
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit_to_work_area(c.work_area, c.scale, c.outer, c.inner), c.expected);
    }
}

// Returns settable optional answers and records the last size and move it was given; both stay
// unset until called.
class FakeWindow final : public FittableWindow {
  public:
    std::optional<Monitor> monitor_value{Monitor{{0, 0, 1920, 1040}, 1}};
    std::optional<PhysicalSize> outer{PhysicalSize{1000, 672}};
    std::optional<PhysicalSize> inner{PhysicalSize{1000, 640}};
    std::optional<std::pair<double, double>> sized;
    std::optional<std::pair<std::int32_t, std::int32_t>> moved;

    std::optional<Monitor> monitor() override { return monitor_value; }
    std::optional<PhysicalSize> outer_size() override { return outer; }
    std::optional<PhysicalSize> inner_size() override { return inner; }
    void set_inner_size(double w, double h) override { sized = {w, h}; }
    void move_to(std::int32_t x, std::int32_t y) override { moved = {x, y}; }
};

TEST(FitToWorkArea, AWindowWithoutMonitorOrSizeIsLeftAlone) {
    FakeWindow fitted;
    fit_to_work_area(fitted);
    // The default fake matches the full HD row, so fitting moves it to 460, 184.
    EXPECT_EQ(fitted.moved, (std::pair<std::int32_t, std::int32_t>{460, 184}));
    // Each pass removes one of the monitor, outer size and inner size; neither set_inner_size nor
    // move_to may then be called.
    for (int missing = 0; missing < 3; ++missing) {
        FakeWindow window;
        (missing == 0   ? (void)(window.monitor_value.reset())
         : missing == 1 ? (void)(window.outer.reset())
                        : (void)(window.inner.reset()));
        fit_to_work_area(window);
        EXPECT_FALSE(window.sized);
        EXPECT_FALSE(window.moved);
    }
}

// Records every URI it is asked to open, and fails each one when fails is set, so the logging path
// can be checked.
class RecordingOpener final : public ExternalOpener {
  public:
    std::vector<std::string> opened;
    bool fails = false;
    Result<void> open(const std::string& uri) override {
        opened.push_back(uri);
        if (fails) {
            return fail("no handler for this scheme");
        }
        return ok();
    }
};

// One URL's expected result: on_navigation's decision and whether the opener was reached;
// on_new_window is checked to refuse every URL.
struct GuardCase {
    const char* url;
    NavigationDecision navigation;
    bool opened;  // by either guard
};

TEST(NavigationGuards, KeepTheViewOnOurPagesAndHandTheRestOut) {
    const GuardCase cases[] = {
        {"zolve://localhost/", NavigationDecision::allow, false},
        {"zolve://localhost/settings?x=1#top", NavigationDecision::allow, false},
        {"ZOLVE://localhost/", NavigationDecision::allow, false},
        {"zolve://other/", NavigationDecision::refuse, false},
        {"about:blank", NavigationDecision::allow, false},
        {"about:blank#x", NavigationDecision::refuse, false},
        {"about:srcdoc", NavigationDecision::refuse, false},
        {"https://elsewhere.example/page?q=a%20b", NavigationDecision::refuse, true},
        {"http://localhost/", NavigationDecision::refuse, true},
        {"HTTPS://Elsewhere.example/", NavigationDecision::refuse, true},
        {"mailto:help@zolve.example?subject=Hi", NavigationDecision::refuse, true},
        {"tel:+95123", NavigationDecision::refuse, true},
        {"file:///etc/passwd", NavigationDecision::refuse, false},
        {"ftp://files.example/", NavigationDecision::refuse, false},
        {"javascript:alert(1)", NavigationDecision::refuse, false},
        {"data:text/html,<p>x</p>", NavigationDecision::refuse, false},
        {"not a url", NavigationDecision::refuse, false},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.url);
        RecordingOpener opener;
        std::ostringstream log;
        EXPECT_EQ(on_navigation(c.url, opener, log), c.navigation);
        // Only http, https, mailto and tel reach the opener, with the exact text, an upper-case
        // scheme included.
        EXPECT_EQ(opener.opened,
                  c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
        RecordingOpener new_window;
        EXPECT_EQ(on_new_window(c.url, new_window, log), NavigationDecision::refuse);
        // A new window hands out exactly what a navigation would, since internal URLs are dropped
        // by their scheme.
        EXPECT_EQ(new_window.opened, opener.opened);
        // No case's open fails, so nothing may be logged.
        EXPECT_EQ(log.str(), "");
    }
}

// A new window is refused even for the main page; only the https URL is handed on.
TEST(NavigationGuards, ANewWindowOfOurOwnPageGoesToTheBrowserToo) {
    RecordingOpener opener;
    EXPECT_EQ(on_new_window("zolve://localhost/", opener), NavigationDecision::refuse);
    EXPECT_TRUE(opener.opened.empty());  // no system handler would take our scheme
    EXPECT_EQ(on_new_window("https://zolve.example/", opener), NavigationDecision::refuse);
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://zolve.example/"});
}

TEST(NavigationGuards, AFailedOpenIsLogged) {
    RecordingOpener opener;
    opener.fails = true;
    std::ostringstream log;
    EXPECT_EQ(on_navigation("mailto:a@b.example", opener, log), NavigationDecision::refuse);
    // One line: the fixed prefix, then the opener's error, then a newline.
    EXPECT_EQ(log.str(), "failed to open external link: no handler for this scheme\n");
}

TEST(BrowserKeys, TheBrowserShortcutsAreKeptFromTheView) {
    struct KeyCase {
        unsigned keyval;
        unsigned modifiers;
        bool browser;
    };
    const KeyCase cases[] = {
        {0xffc2, 0, true},                       // F5
        {'r', kControlMask, true},               // reload
        {'R', kControlMask | kShiftMask, true},  // hard reload
        {0xffc9, 0, true},                       // F12
        {'I', kControlMask | kShiftMask, true},  // inspector
        {'p', kControlMask, true},               // print
        {'+', kControlMask | kShiftMask, true},  // zoom in
        {'0', kControlMask, true},               // zoom reset
        {0xff51, kAltMask, true},                // Alt+Left
        {0xffc4, 0, true},                       // F7 caret browsing
        {'c', kControlMask, false},              // copy
        {'v', kControlMask, false},              // paste
        {'a', kControlMask, false},              // select all
        {'i', kControlMask, false},
        {0xff51, 0, false},  // Left in a text field
        {0xff08, 0, false},  // BackSpace
        {'r', 0, false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.keyval);
        EXPECT_EQ(is_browser_key(c.keyval, c.modifiers), c.browser);
    }
}

}  // namespace
}  // namespace zolve::shell
