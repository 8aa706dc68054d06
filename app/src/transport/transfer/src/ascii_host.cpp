/*
 * Converts a host name to the ASCII form that DNS and TLS take: an all-ASCII name is returned
 * unchanged, anything else goes through libidn2 with NFC normalisation of the input.
 * Non-transitional rules are tried first, and transitional rules only when the first attempt
 * reports a disallowed code point; any other failure ends in a message quoting the name.
 */
#include "zolve/transfer/ascii_host.hpp"

#include <fmt/format.h>
#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "zolve/base/text.hpp"

namespace zolve::transfer {
namespace {

struct IdnFree {
    void operator()(char* text) const { idn2_free(text); }
};

// `out` takes whatever libidn2 allocated, even on failure, so the transitional retry's reset frees
// the first attempt's buffer before replacing it.
int to_ascii(const std::string& name, int flags, std::unique_ptr<char, IdnFree>& out) {
    char* raw = nullptr;
    const int code = idn2_to_ascii_8z(name.c_str(), &raw, flags);
    out.reset(raw);
    return code;
}

}  // namespace

std::expected<std::string, std::string> ascii_host_name(std::string_view name) {
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        return std::string(name);
    }
    const std::string owned(name);
    std::unique_ptr<char, IdnFree> converted;
    // Non-transitional processing first, as curl does; a name that only the
    // transitional rules admit (UTS #46) is converted by them.
    int code = to_ascii(owned, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL, converted);
    if (code == IDN2_DISALLOWED) {
        code = to_ascii(owned, IDN2_NFC_INPUT | IDN2_TRANSITIONAL, converted);
    }
    // An OK code without output is treated as a failure too, so the result never comes from a null
    // pointer.
    if (code != IDN2_OK || !converted) {
        return std::unexpected(fmt::format("invalid internationalised host name '{}': {}",
                                           text::decode_utf8_lossy(owned), idn2_strerror(code)));
    }
    return std::string(converted.get());
}

}  // namespace zolve::transfer
