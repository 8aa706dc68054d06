#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "zolve/dns/record_type.hpp"

namespace zolve::dns {

// What the answer cache and the table of lookups in flight are keyed by: the
// name with ASCII letters lower-cased (a trailing dot kept as it is) and the
// record type, so Host.EXAMPLE and host.example share one entry.
struct LookupKey {
    std::string name;
    RecordType type = RecordType::A;

    friend bool operator==(const LookupKey&, const LookupKey&) = default;
};

inline LookupKey make_lookup_key(std::string_view name, RecordType type) {
    LookupKey key{std::string(name), type};
    for (char& c : key.name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
}

struct LookupKeyHash {
    std::size_t operator()(const LookupKey& key) const {
        const std::size_t name_hash = std::hash<std::string>{}(key.name);
        return name_hash ^ (static_cast<std::size_t>(key.type) + 0x9e3779b97f4a7c15ULL +
                            (name_hash << 6) + (name_hash >> 2));
    }
};

}  // namespace zolve::dns
