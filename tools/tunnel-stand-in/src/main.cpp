/*
 * Hands the arguments to run_stand_in, which ends the process itself.
 */
#include "zolve/tunnel_stand_in/stand_in.hpp"

int main(int argc, char** argv) {
    zolve::tunnel_stand_in::run_stand_in(argc, argv);
}
