#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zolve::dns {

// The record types the desktop program asks for. Connections use only A and
// AAAA; CNAME and TXT are for the front end's own lookups.
enum class RecordType : std::uint8_t { A, AAAA, CNAME, TXT };

// The type's number on the wire (A 1, CNAME 5, TXT 16, AAAA 28).
constexpr std::uint16_t wire_type(RecordType type) {
    switch (type) {
        case RecordType::A:
            return 1;
        case RecordType::AAAA:
            return 28;
        case RecordType::CNAME:
            return 5;
        case RecordType::TXT:
            return 16;
    }
    return 0;
}

// "A", "AAAA", "CNAME" or "TXT".
constexpr std::string_view record_type_name(RecordType type) {
    switch (type) {
        case RecordType::A:
            return "A";
        case RecordType::AAAA:
            return "AAAA";
        case RecordType::CNAME:
            return "CNAME";
        case RecordType::TXT:
            return "TXT";
    }
    return "";
}

// The type named exactly (upper case) "A", "AAAA", "CNAME" or "TXT".
constexpr std::optional<RecordType> record_type_from_name(std::string_view name) {
    for (RecordType type : {RecordType::A, RecordType::AAAA, RecordType::CNAME, RecordType::TXT}) {
        if (record_type_name(type) == name) {
            return type;
        }
    }
    return std::nullopt;
}

}  // namespace zolve::dns
