#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "zolve/transport/request_url.hpp"

namespace zolve::transport {

// URLs a request may visit before a redirect is refused: 10 redirects.
inline constexpr std::size_t kMaxVisitedUrls = 11;

// Decides one redirect to `next`, given how many URLs the request visited
// before it (its first URL counts): nullopt to follow it, or why not. Only
// https targets are followed, so a redirect cannot downgrade the request.
std::optional<std::string> redirect_policy(const RequestUrl& next, std::size_t visited);

}  // namespace zolve::transport
