/*
 * Builds the private network stack in which carried TCP connections end: a new network namespace
 * holding a TUN device named kCarrierName, a default route through it, a listener on a
 * kernel-chosen port, and an nftables rule that redirects every TCP connection arriving on that
 * device to the listener. The work runs on a throwaway thread so that only that thread enters the
 * namespace; the descriptors it makes stay tied to the namespace after the thread ends.
 * original_destination then recovers where each redirected connection was headed.
 */
#include "zolve/tunnel_stand_in/private_stack.hpp"

#include <fcntl.h>
#include <nftables/libnftables.h>
#include <sched.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <thread>

#include "zolve/tunnel_stand_in/socket_io.hpp"
#include "zolve/tunnel_stand_in/tun_device.hpp"

namespace zolve::tunnel_stand_in {

namespace {

constexpr int kListenBacklog = 1024;
// SO_ORIGINAL_DST of <linux/netfilter_ipv4.h>, whose kernel headers clash with
// the C library's <netinet/in.h>.
constexpr int kSoOriginalDst = 80;

// With port 40000 the rule reads "redirect to :40000"; the doubled braces are fmt's escapes for
// literal ones.
Result<void> load_redirect(std::uint16_t port) {
    const std::unique_ptr<nft_ctx, decltype(&nft_ctx_free)> context(nft_ctx_new(NFT_CTX_DEFAULT),
                                                                      &nft_ctx_free);
    if (!context) {
        return fail("nft_ctx_new failed");
    }
    // Collects nftables' error text in a buffer so it can go into the failure message; only its
    // first line is kept.
    nft_ctx_buffer_error(context.get());
    const std::string rules = fmt::format(
        "table ip tunnel_stand_in {{\n"
        "  chain carried {{\n"
        "    type nat hook prerouting priority dstnat; policy accept;\n"
        "    iifname \"{}\" meta l4proto tcp redirect to :{}\n"
        "  }}\n"
        "}}\n",
        kCarrierName, port);
    if (nft_run_cmd_from_buffer(context.get(), rules.c_str()) != 0) {
        std::string_view error = nft_ctx_get_error_buffer(context.get());
        error = error.substr(0, error.find('\n'));
        return fail("loading the redirect rule failed: {}", error);
    }
    return ok();
}

Result<UniqueFd> listen_anywhere() {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return fail(system_failure("socket"));
    }
    // Any address and port zero, so the kernel picks the port; local_port reads it back for the
    // redirect rule.
    const sockaddr_in any = to_sockaddr(Endpoint{});
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        return fail(system_failure("bind"));
    }
    if (::listen(socket.get(), kListenBacklog) != 0) {
        return fail(system_failure("listen"));
    }
    return socket;
}

Result<std::uint16_t> local_port(int socket) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return fail(system_failure("getsockname"));
    }
    return from_sockaddr(bound).port;
}

// Runs on a thread of its own, which it moves into the new namespace.
Result<PrivateStack> build_in_new_namespace(std::uint32_t mtu, text::Ipv4Address address) {
    if (::unshare(CLONE_NEWNET) != 0) {
        return fail(system_failure("unshare(CLONE_NEWNET)"));
    }
    PrivateStack stack;
    // thread-self rather than self: only this thread is in the new namespace, and /proc/self names
    // the main thread's.
    stack.network_namespace.reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    if (!stack.network_namespace.valid()) {
        return fail(system_failure("open /proc/thread-self/ns/net"));
    }
    auto loopback = bring_up("lo");
    if (!loopback) {
        return fail(std::move(loopback.error()));
    }
    auto carrier = open_tun(kCarrierName);
    if (!carrier) {
        return fail(std::move(carrier.error()));
    }
    stack.carrier = std::move(*carrier);
    // The carrier gets a /32 address, and the default route through it sends replies for any
    // remote address back out of the carrier.
    auto configured = configure_interface(
        {std::string(kCarrierName), mtu, address, 32, /*up=*/true});
    if (configured) {
        configured = add_default_route(kCarrierName);
    }
    if (!configured) {
        return fail(std::move(configured.error()));
    }
    auto listener = listen_anywhere();
    if (!listener) {
        return fail(std::move(listener.error()));
    }
    stack.listener = std::move(*listener);
    auto port = local_port(stack.listener.get());
    if (!port) {
        return fail(std::move(port.error()));
    }
    auto redirect = load_redirect(*port);
    if (!redirect) {
        return fail(std::move(redirect.error()));
    }
    return stack;
}

}  // namespace

text::Ipv4Address carrier_address_for(const text::Ipv4Address& adapter) {
    // Wraps from 255.255.255.255 to 0.0.0.1 rather than to "any".
    const std::uint32_t next = adapter.to_u32() + 1;
    return text::Ipv4Address::from_u32(next == 0 ? 1 : next);
}

Result<PrivateStack> make_private_stack(std::uint32_t mtu, const text::Ipv4Address& adapter) {
    // Preset to an error in case the lambda never assigns it; the lambda writes it by reference,
    // so join must come before it is read.
    Result<PrivateStack> outcome = fail("the private stack's thread did not run");
    try {
        const text::Ipv4Address address = carrier_address_for(adapter);
        std::thread builder([&] { outcome = build_in_new_namespace(mtu, address); });
        builder.join();
    } catch (const std::system_error& error) {
        return fail("cannot start a thread: {}", error.what());
    }
    return outcome;
}

// For a connection accepted on the listener, gives the address and port it was sent to before the
// redirect rule changed them.
Result<Endpoint> original_destination(int accepted) {
    sockaddr_in destination{};
    socklen_t length = sizeof destination;
    if (::getsockopt(accepted, SOL_IP, kSoOriginalDst, &destination, &length) != 0) {
        return fail(system_failure("getsockopt(SO_ORIGINAL_DST)"));
    }
    return from_sockaddr(destination);
}

}  // namespace zolve::tunnel_stand_in
