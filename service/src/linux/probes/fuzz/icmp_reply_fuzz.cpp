// Feeds arbitrary packets, as a raw ICMP socket hands them over, through the
// reply check of the ping. Besides crashes it stops on broken promises: only
// an echo reply of ours from the destination counts as answered, and the
// reply made from our own request always does.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "zolve/service/linux/probes/icmp_echo_packet.hpp"

namespace {

using namespace zolve::platform_linux;

constexpr zolve::text::Ipv4Address kDestination{{192, 0, 2, 1}};
constexpr EchoExpectation kExpected{kDestination, 0x1234, 7};

[[noreturn]] void broken(const char* promise) {
    std::fprintf(stderr, "icmp_reply_fuzz: %s\n", promise);
    std::abort();
}

// Our request turned into the destination's reply, inside an IPv4 header.
std::vector<std::uint8_t> reply_packet() {
    std::vector<std::uint8_t> icmp =
        encode_echo_request(kExpected.id, kExpected.sequence, kExpected.payload);
    icmp[0] = 0;  // echo reply
    icmp[2] = 0;
    icmp[3] = 0;
    const std::uint16_t sum = internet_checksum(icmp);
    icmp[2] = static_cast<std::uint8_t>(sum >> 8);
    icmp[3] = static_cast<std::uint8_t>(sum & 0xff);
    std::vector<std::uint8_t> packet = {0x45, 0, 0,   0, 0, 0, 0,  0, 64, 1,
                                        0,    0, 192, 0, 2, 1, 10, 0, 0,  1};
    const auto length = static_cast<std::uint16_t>(packet.size() + icmp.size());
    packet[2] = static_cast<std::uint8_t>(length >> 8);
    packet[3] = static_cast<std::uint8_t>(length & 0xff);
    packet.insert(packet.end(), icmp.begin(), icmp.end());
    return packet;
}

EchoReplyKind classify_packet(std::span<const std::uint8_t> packet) {
    const auto icmp = icmp_in_ipv4(packet);
    if (!icmp) {
        return EchoReplyKind::unrelated;
    }
    if (icmp->data() < packet.data() ||
        icmp->data() + icmp->size() > packet.data() + packet.size()) {
        broken("the ICMP message lies outside the packet");
    }
    const auto kind = classify_echo_reply(*icmp, kDestination, kExpected);
    if (kind == EchoReplyKind::answered &&
        (icmp->size() < 8 || (*icmp)[0] != 0 || icmp->size() - 8 != kExpected.payload.size())) {
        broken("something other than our echo reply counted as answered");
    }
    return kind;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool reply_answers = classify_packet(reply_packet()) == EchoReplyKind::answered;
    if (!reply_answers) {
        broken("the destination's reply to our request was not taken");
    }
    (void)classify_packet(std::span<const std::uint8_t>(data, size));
    // The same bytes as a bare ICMP message from another host never answer.
    if (classify_echo_reply(std::span<const std::uint8_t>(data, size),
                            zolve::text::Ipv4Address{{198, 51, 100, 9}},
                            kExpected) == EchoReplyKind::answered) {
        broken("an answer from another host counted");
    }
    return 0;
}
