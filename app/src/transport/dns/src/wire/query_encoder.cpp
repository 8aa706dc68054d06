/*
 * Encodes a single-question recursive DNS query of class IN. It writes a 12-byte header with the
 * caller's id and only the recursion-desired flag, the name as length-prefixed labels kept in the
 * caller's case, then the type. Empty labels, labels over 63 bytes and names over 255 wire bytes
 * are refused, quoting the name as given.
 */
#include "zolve/dns/wire/query_encoder.hpp"

#include <string>

namespace zolve::dns::wire {
namespace {

constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 255;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_query(std::uint16_t id, std::string_view name,
                                               RecordType type) {
    std::string fqdn(name);
    // With a trailing dot added, every label ends at a dot, so "Host.example" and "Host.example."
    // give the same bytes.
    if (!fqdn.ends_with('.')) {
        fqdn.push_back('.');
    }
    std::vector<std::uint8_t> out;
    out.reserve(12 + fqdn.size() + 2 + 4);
    put_u16(out, id);
    put_u16(out, 0x0100);  // a query, recursion desired
    put_u16(out, 1);       // one question
    put_u16(out, 0);
    put_u16(out, 0);
    put_u16(out, 0);
    const std::size_t name_start = out.size();
    // The root name "." is encoded as the lone zero byte.
    if (fqdn != ".") {
        std::string_view rest = fqdn;
        while (!rest.empty()) {
            // find never gives npos here, because fqdn ends with '.'.
            const auto dot = rest.find('.');
            const std::string_view label = rest.substr(0, dot);
            // "a..b" and ".a" both reach an empty label.
            if (label.empty()) {
                return fail("invalid DNS name '{}': empty label", name);
            }
            if (label.size() > kMaxLabel) {
                return fail("invalid DNS name '{}': label longer than {} bytes", name, kMaxLabel);
            }
            out.push_back(static_cast<std::uint8_t>(label.size()));
            out.insert(out.end(), label.begin(), label.end());
            rest.remove_prefix(dot + 1);
        }
    }
    out.push_back(0);
    // The count includes length bytes and the final zero: labels of 63, 63, 63 and 62 bytes come
    // to 64+64+64+63+1 = 256 and are refused.
    if (out.size() - name_start > kMaxName) {
        return fail("invalid DNS name '{}': longer than {} bytes", name, kMaxName);
    }
    put_u16(out, wire_type(type));
    put_u16(out, 1);  // class IN
    return out;
}

}  // namespace zolve::dns::wire
