#pragma once

#include <fmt/format.h>

#include <string>

namespace zolve::dns {

// Why a host name gave no address, as the HTTP client receives it.
struct ResolveError {
    std::string message;

    // The type name with the quoted message: ResolveError("...").
    std::string debug_string() const { return fmt::format("ResolveError({:?})", message); }

    friend bool operator==(const ResolveError&, const ResolveError&) = default;
};

}  // namespace zolve::dns

// The display form is the message itself.
template <>
struct fmt::formatter<zolve::dns::ResolveError> : fmt::formatter<std::string> {
    auto format(const zolve::dns::ResolveError& error, fmt::format_context& context) const {
        return fmt::formatter<std::string>::format(error.message, context);
    }
};
