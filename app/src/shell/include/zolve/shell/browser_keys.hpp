#pragma once

namespace zolve::shell {

// Modifier bits as GDK reports them in a key event's state.
inline constexpr unsigned kShiftMask = 1U << 0;
inline constexpr unsigned kControlMask = 1U << 2;
inline constexpr unsigned kAltMask = 1U << 3;

// Whether a key press is one of the browser's own shortcuts (reload, history,
// zoom, print, inspector, caret browsing, view source), which the main window
// keeps from the web view. `keyval` is a GDK key symbol.
bool is_browser_key(unsigned keyval, unsigned modifiers);

}  // namespace zolve::shell
