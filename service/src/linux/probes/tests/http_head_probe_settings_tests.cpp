// The probe the service makes (with its default settings) asks the product's
// own targets, from the tunnel's address, with the product's request.

#include <gtest/gtest.h>

#include <vector>

#include "zolve/service/linux/probes/http_head_probe.hpp"

namespace zolve::platform_linux {
namespace {

using platform::Ipv4Address;
using platform::SocketAddress;

TEST(HttpHeadProbeSettings, TheDefaultsAreTheProductsTargetsSourceAndRequest) {
    const HttpHeadProbeSettings settings;
    EXPECT_EQ(settings.targets, (std::vector<SocketAddress>{{Ipv4Address{{1, 1, 1, 1}}, 80},
                                                            {Ipv4Address{{1, 0, 0, 1}}, 80}}));
    EXPECT_EQ(settings.source, (Ipv4Address{{198, 18, 0, 1}}));
    EXPECT_EQ(settings.request, "HEAD / HTTP/1.1\r\nHost: 1.1.1.1\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace zolve::platform_linux
