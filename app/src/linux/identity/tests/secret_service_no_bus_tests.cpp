// read_credential with no session bus at all: nothing, at once.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include "zolve/desktop_linux/secret_service_store.hpp"

namespace zolve::desktop_linux {
namespace {

using namespace std::chrono_literals;

TEST(SecretServiceWithoutBus, GivesNothingAtOnce) {
    // Before anything in this process has looked for the bus.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    // GDBus also looks for $XDG_RUNTIME_DIR/bus: an empty folder has none.
    std::string runtime = ::testing::TempDir() + "no-bus-XXXXXX";
    ASSERT_NE(::mkdtemp(runtime.data()), nullptr);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::ostringstream diagnostics;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(identity::read_credential(std::make_shared<SecretServiceStore>(),
                                        identity::kStorageKeyEntry, {.diagnostics = &diagnostics}),
              std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_NE(diagnostics.str().find("cannot reach the Secret Service"), std::string::npos)
        << diagnostics.str();
}

}  // namespace
}  // namespace zolve::desktop_linux
