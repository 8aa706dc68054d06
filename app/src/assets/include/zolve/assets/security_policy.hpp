#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zolve::assets {

// The policy sent with an HTML page: the hashes are appended as sources of
// script-src, or of default-src when the policy has no script-src (scripts
// then fall under default-src). Every other directive, style-src included,
// is kept as written. A policy with neither directive is returned unchanged.
std::string policy_with_script_hashes(std::string_view policy,
                                      std::span<const std::string_view> script_hashes,
                                      std::span<const std::string_view> inline_hashes);

}  // namespace zolve::assets
