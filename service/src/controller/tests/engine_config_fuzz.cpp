// Feeds arbitrary text through the check and, when it passes, the rewrite, as
// the connect steps do. Besides crashes it stops on broken promises: a checked
// text must check again to itself, and its rewrite must parse and check to
// the same server.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "zolve/service/controller/engine_config_check.hpp"
#include "zolve/service/controller/engine_config_rewrite.hpp"

namespace {

[[noreturn]] void broken(const char* promise) {
    std::fprintf(stderr, "engine_config_fuzz: %s\n", promise);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolve::controller;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto checked = check_engine_config(input);
    if (!checked) {
        (void)config_error_to_vpn_error(checked.error());
        return 0;
    }
    if (check_engine_config(checked->text) != checked) broken("a checked text checks differently");

    const auto rewritten = bind_to_interface(checked->text, "eth0");
    if (!rewritten) {
        const std::string_view error = rewritten.error();
        if (error != "a direct outbound has malformed streamSettings" &&
            error != "routing is not an object" && error != "routing.rules is not a list") {
            broken("the rewrite refused a checked text for another reason");
        }
        return 0;
    }
    const auto rechecked = check_engine_config(*rewritten);
    if (!rechecked || rechecked->server != checked->server) {
        broken("the rewritten text lost its server");
    }
    return 0;
}
