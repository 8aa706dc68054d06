/*
 * Computes a 16-bit ones'-complement checksum in two steps: checksum_add adds big-endian 16-bit
 * words (an odd last byte padded as the high byte) to a running sum that can be chained, and
 * checksum_finish folds the carries and inverts it.
 */
#include "zolve/base/network_bytes.hpp"

namespace zolve::network_bytes {

std::uint32_t checksum_add(std::span<const std::uint8_t> bytes, std::uint32_t sum) {
    std::size_t at = 0;
    for (; at + 1 < bytes.size(); at += 2) {
        sum += read_be16(bytes, at);
        sum = (sum & 0xffff) + (sum >> 16);
    }
    if (at < bytes.size()) {
        sum += std::uint32_t{bytes[at]} << 8;
    }
    return sum;
}

std::uint16_t checksum_finish(std::uint32_t sum) {
    while ((sum >> 16) != 0) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

}  // namespace zolve::network_bytes
