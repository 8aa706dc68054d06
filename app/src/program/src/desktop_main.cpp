// zolve-desktop: the shipped program has no switches; everything it needs
// has its fixed place (the service's socket and pid file, the XDG folders).

#include <stdlib.h>

#include <string>
#include <vector>

#include "zolve/program/run_app.hpp"

extern char** environ;

namespace {

// WebKit offers the page for remote inspection (over loopback TCP, which any
// local user can reach) when WEBKIT_INSPECTOR_SERVER or
// WEBKIT_INSPECTOR_HTTP_SERVER is set; the shipped program never does.
void clear_inspector_environment() {
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (text.starts_with("WEBKIT_INSPECTOR_")) {
            names.push_back(text.substr(0, text.find('=')));
        }
    }
    for (const std::string& name : names) {
        unsetenv(name.c_str());
    }
}

}  // namespace

int main() {
    clear_inspector_environment();
    return zolve::program::run_app();
}
