/*
 * Decides whether a redirect may be followed: nullopt allows it; otherwise it returns the reason
 * to stop, which is either the visited-URL limit or a scheme other than https.
 */
#include "zolve/transport/redirect_policy.hpp"

#include <fmt/format.h>

namespace zolve::transport {

std::optional<std::string> redirect_policy(const RequestUrl& next, std::size_t visited) {
    if (visited >= kMaxVisitedUrls) {
        return std::string("too many redirects");
    }
    if (next.scheme == "https") {
        return std::nullopt;
    }
    return fmt::format("blocked redirect to the '{}' scheme", next.scheme);
}

}  // namespace zolve::transport
