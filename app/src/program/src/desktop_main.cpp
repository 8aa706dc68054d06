// zolve-desktop: the shipped program has no switches; everything it needs
// has its fixed place (the service's socket and pid file, the XDG folders).

#include "zolve/program/run_app.hpp"

int main() {
    return zolve::program::run_app();
}
