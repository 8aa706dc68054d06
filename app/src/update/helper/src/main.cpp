// zolve-update-install VERSION SIGNATURE < PACKAGE
//
// Started by pkexec for the desktop program's updater. Installs the package
// on standard input after checking it against the key built into this
// program, never against anything the caller says.
#include <unistd.h>

#include <iostream>

#include "zolve/update/install_helper.hpp"

#ifndef ZOLVE_UPDATER_PUBKEY
#define ZOLVE_UPDATER_PUBKEY ""
#endif

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: zolve-update-install VERSION SIGNATURE < PACKAGE\n";
        return 2;
    }
    if (geteuid() != 0) {
        std::cerr << "zolve-update-install: must run as root\n";
        return 1;
    }
    zolve::update::InstallHelperOptions options;
    options.public_key = ZOLVE_UPDATER_PUBKEY;
    if (options.public_key.empty()) {
        std::cerr << "zolve-update-install: updates are not available in this build\n";
        return 1;
    }
    auto installed = zolve::update::install_update_package(options, argv[1], argv[2], STDIN_FILENO);
    if (!installed) {
        std::cerr << "zolve-update-install: " << installed.error() << '\n';
        return 1;
    }
    return 0;
}
