/*
 * Decides which key presses belong to the browser rather than the page: some function and
 * navigation keys always do, arrow and Home keys only with Alt and without Control, zoom keys only
 * with Control, and a few Control letters, some only with Shift.
 */
#include "zolve/shell/browser_keys.hpp"

#include <gdk/gdkkeysyms.h>

#include <cctype>

namespace zolve::shell {

bool is_browser_key(unsigned keyval, unsigned modifiers) {
    // Only Shift, Control and Alt are kept, so any other bit in the state changes no answer.
    const unsigned mods = modifiers & (kShiftMask | kControlMask | kAltMask);
    const bool ctrl = (mods & kControlMask) != 0;
    const bool alt = (mods & kAltMask) != 0;
    switch (keyval) {
        case GDK_KEY_F5:
        case GDK_KEY_F7:
        case GDK_KEY_F12:
        case GDK_KEY_Back:
        case GDK_KEY_Forward:
        case GDK_KEY_Refresh:
        case GDK_KEY_Reload:
        case GDK_KEY_Print:
            return true;
        case GDK_KEY_Left:
        case GDK_KEY_Right:
        case GDK_KEY_KP_Left:
        case GDK_KEY_KP_Right:
        case GDK_KEY_Home:
            return alt && !ctrl;
        case GDK_KEY_plus:
        case GDK_KEY_minus:
        case GDK_KEY_equal:
        case GDK_KEY_0:
        case GDK_KEY_KP_Add:
        case GDK_KEY_KP_Subtract:
        case GDK_KEY_KP_0:
            return ctrl;
        default:
            break;
    }
    // Letter shortcuts need Control, and only keysyms up to 0x7f reach tolower, so 'R' and 'r'
    // match alike.
    if (!ctrl || keyval > 0x7f) {
        return false;
    }
    switch (std::tolower(static_cast<int>(keyval))) {
        case 'r':  // reload
        case 'p':  // print
        case 'u':  // view source
            return !alt;
        case 'i':  // inspector and its consoles
        case 'j':
        case 'c':
            // Shift is required, so Ctrl+C stays copy for the page while Ctrl+Shift+C goes to the
            // browser.
            return (mods & kShiftMask) != 0 && !alt;
        default:
            return false;
    }
}

}  // namespace zolve::shell
