#include "zolve/testing/netns.hpp"

int main(int argc, char** argv) {
    // Each selected test runs in a fresh network namespace.
    return zolve::testing::run_tests_in_netns(argc, argv, zolve::testing::NetnsMode::kEachTest);
}
