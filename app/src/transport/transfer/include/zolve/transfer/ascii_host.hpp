#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zolve::transfer {

// The form of a host name that DNS and TLS use: an internationalised name
// (any byte above 127) becomes its IDNA2008 ASCII form ("bücher.example" ->
// "xn--bcher-kva.example"), as browsers and curl convert it; an ASCII name is
// given back unchanged. A name that IDNA refuses fails with a message that
// names it.
std::expected<std::string, std::string> ascii_host_name(std::string_view name);

}  // namespace zolve::transfer
