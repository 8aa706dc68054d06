// Feeds arbitrary bytes to every reader of the stand-in's outside input: as a
// packet from the adapter (which any local program can send into it), as a
// datagram from the SOCKS5 relay, and as the text of hev.yml and of the fault
// file. Besides crashes it stops on broken promises: what is read lies inside
// the input, and the packets built from what was read read back the same.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "zolve/tunnel_stand_in/fault_switches.hpp"
#include "zolve/tunnel_stand_in/ipv4_packet.hpp"
#include "zolve/tunnel_stand_in/socks5_messages.hpp"
#include "zolve/tunnel_stand_in/tunnel_settings.hpp"

namespace {

using namespace zolve::tunnel_stand_in;

[[noreturn]] void broken(const char* promise) {
    std::fprintf(stderr, "stand_in_input_fuzz: %s\n", promise);
    std::abort();
}

void require_inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
    if (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size()) {
        broken("a part read lies outside the input");
    }
}

void check_packet(std::span<const std::uint8_t> bytes) {
    const auto packet = parse_ipv4(bytes);
    if (!packet) {
        return;
    }
    require_inside(packet->payload, bytes);
    if (const auto syn = parse_tcp(*packet)) {
        const auto reset_bytes = build_tcp_reset_for(*syn);
        const auto reset_packet = parse_ipv4(reset_bytes);
        const auto reset = reset_packet ? parse_tcp(*reset_packet) : std::nullopt;
        if (!reset || !reset->rst || reset->source != syn->destination ||
            reset->destination != syn->source) {
            broken("the reset for a segment does not read back as its answer");
        }
    }
    if (const auto datagram = parse_udp(*packet)) {
        require_inside(datagram->payload, bytes);
        const auto answer_bytes =
            build_udp_packet(datagram->destination, datagram->source, datagram->payload);
        const auto answer_packet = parse_ipv4(answer_bytes);
        const auto answer = answer_packet ? parse_udp(*answer_packet) : std::nullopt;
        if (!answer || answer->source != datagram->destination ||
            answer->destination != datagram->source ||
            !std::equal(answer->payload.begin(), answer->payload.end(), datagram->payload.begin(),
                        datagram->payload.end())) {
            broken("an answer datagram does not read back as built");
        }
    }
}

void check_relayed(std::span<const std::uint8_t> bytes) {
    const auto relayed = socks5_udp_unwrap(bytes);
    if (!relayed) {
        return;
    }
    require_inside(relayed->payload, bytes);
    // The two reserved bytes are not read; all else wraps back as it came.
    const auto wrapped = socks5_udp_wrap(relayed->source, relayed->payload);
    if (!std::equal(wrapped.begin() + 2, wrapped.end(), bytes.begin() + 2, bytes.end())) {
        broken("a relayed datagram does not wrap back to itself");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    check_packet(bytes);
    check_relayed(bytes);
    if (size >= 5) {
        (void)parse_socks5_reply(bytes);
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parse_tunnel_settings(text);
    FaultSwitches switches;
    (void)add_fault_lines(text, switches);
    return 0;
}
