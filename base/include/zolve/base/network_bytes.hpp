#pragma once

// Fields of network packets: big-endian integers at an offset, and the
// Internet checksum (RFC 1071). Callers check the length first.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zolve::network_bytes {

inline std::uint16_t read_be16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

inline std::uint32_t read_be32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{read_be16(bytes, at)} << 16) | read_be16(bytes, at + 2);
}

inline void write_be16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

inline void write_be32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    write_be16(bytes, at, static_cast<std::uint16_t>(value >> 16));
    write_be16(bytes, at + 2, static_cast<std::uint16_t>(value));
}

// The one's-complement sum of `bytes` as 16-bit words (an odd last byte
// padded with zero), added to `sum` and folded as it goes, not yet inverted:
// pieces such as a pseudo header and a segment add up one after another.
std::uint32_t checksum_add(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0);

// The checksum to write from a sum: folded to 16 bits and inverted.
std::uint16_t checksum_finish(std::uint32_t sum);

// The checksum of `bytes` alone; 0 over data that carries a right one.
inline std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes) {
    return checksum_finish(checksum_add(bytes));
}

}  // namespace zolve::network_bytes
