/*
 * Creates a Linux TUN device and configures it with ioctl calls on a short-lived IPv4 datagram
 * socket: MTU, address, netmask, link up and a default route. Each call gets a freshly zeroed
 * ifreq or rtentry filled in by name. Each failure comes back as a Result that names the ioctl and
 * the interface, and configure_interface stops at the first step that fails.
 */
#include "zolve/tunnel_stand_in/tun_device.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

#include "zolve/tunnel_stand_in/socket_io.hpp"

namespace zolve::tunnel_stand_in {

namespace {

ifreq request_for(std::string_view name) {
    ifreq request{};
    // At most IFNAMSIZ-1 bytes are copied, so the zeroed last byte always terminates the name; a
    // longer name is cut short.
    std::memcpy(request.ifr_name, name.data(), std::min(name.size(), std::size_t{IFNAMSIZ - 1}));
    return request;
}

void set_address(sockaddr& field, std::uint32_t host_order) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The address is stored in network byte order and then copied over the generic sockaddr field
    // of the request.
    address.sin_addr.s_addr = htonl(host_order);
    std::memcpy(&field, &address, sizeof address);
}

Result<UniqueFd> control_socket() {
    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return fail(system_failure("socket"));
    }
    return socket;
}

Result<void> interface_call(int socket, unsigned long call, std::string_view call_name,
                            ifreq& request) {
    if (::ioctl(socket, call, &request) != 0) {
        return fail("{} {}", system_failure(call_name), request.ifr_name);
    }
    return ok();
}

Result<void> set_up(int socket, std::string_view name) {
    ifreq request = request_for(name);
    auto got = interface_call(socket, SIOCGIFFLAGS, "SIOCGIFFLAGS", request);
    if (!got) {
        return got;
    }
    // Read, modify, write: the flags are read first so that setting IFF_UP keeps all the other
    // flags.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    return interface_call(socket, SIOCSIFFLAGS, "SIOCSIFFLAGS", request);
}

}  // namespace

Result<UniqueFd> open_tun(std::string_view name) {
    UniqueFd device(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    if (!device.valid()) {
        return fail(system_failure("open /dev/net/tun"));
    }
    ifreq request = request_for(name);
    // IFF_NO_PI makes reads and writes carry bare IP packets, with no packet-information header in
    // front.
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (::ioctl(device.get(), TUNSETIFF, &request) != 0) {
        return fail("{} ({})", system_failure("TUNSETIFF"), name);
    }
    return device;
}

Result<void> configure_interface(const InterfaceSetup& setup) {
    auto socket = control_socket();
    if (!socket) {
        return fail(std::move(socket.error()));
    }
    ifreq request = request_for(setup.name);
    request.ifr_mtu = static_cast<int>(setup.mtu);
    auto done = interface_call(socket->get(), SIOCSIFMTU, "SIOCSIFMTU", request);
    if (done) {
        // ifreq's fields share a union, so the request is rebuilt rather than left holding the MTU
        // from the previous call.
        request = request_for(setup.name);
        set_address(request.ifr_addr, setup.address.to_u32());
        done = interface_call(socket->get(), SIOCSIFADDR, "SIOCSIFADDR", request);
    }
    if (done) {
        request = request_for(setup.name);
        const std::uint32_t mask =
            setup.prefix_length == 0 ? 0 : ~std::uint32_t{0} << (32 - setup.prefix_length);
        set_address(request.ifr_netmask, mask);
        done = interface_call(socket->get(), SIOCSIFNETMASK, "SIOCSIFNETMASK", request);
    }
    if (done && setup.up) {
        done = set_up(socket->get(), setup.name);
    }
    return done;
}

Result<void> bring_up(std::string_view name) {
    auto socket = control_socket();
    if (!socket) {
        return fail(std::move(socket.error()));
    }
    return set_up(socket->get(), name);
}

Result<void> add_default_route(std::string_view device) {
    auto socket = control_socket();
    if (!socket) {
        return fail(std::move(socket.error()));
    }
    // rt_dev takes a mutable, NUL-terminated char pointer, which a string_view cannot provide.
    std::string name(device);
    rtentry route{};
    // A zero destination with a zero mask is the default route; with no gateway set, it sends
    // traffic straight out of the device.
    set_address(route.rt_dst, 0);
    set_address(route.rt_genmask, 0);
    route.rt_flags = RTF_UP;
    route.rt_dev = name.data();
    if (::ioctl(socket->get(), SIOCADDRT, &route) != 0) {
        return fail("{} (default dev {})", system_failure("SIOCADDRT"), name);
    }
    return ok();
}

}  // namespace zolve::tunnel_stand_in
