#include "zolve/service/linux/network/dns_settings.hpp"

#include <netinet/in.h>
#include <systemd/sd-bus.h>

#include <cstring>
#include <string_view>

namespace zolve::platform_linux {

namespace {

constexpr const char* kResolved = "org.freedesktop.resolve1";
constexpr const char* kResolvedPath = "/org/freedesktop/resolve1";
constexpr const char* kResolvedManager = "org.freedesktop.resolve1.Manager";

std::string bus_failure(std::string_view call, int result, const sd_bus_error* error = nullptr) {
    if (error != nullptr && error->message != nullptr) {
        return std::string(call) + " failed: " + error->message;
    }
    char buffer[256];
    return std::string(call) + " failed: " + strerror_r(-result, buffer, sizeof buffer);
}

class Bus {
  public:
    Bus() {
        if (sd_bus_open_system(&bus_) < 0) {
            bus_ = nullptr;
        }
    }
    ~Bus() { sd_bus_flush_close_unref(bus_); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    sd_bus* get() const { return bus_; }

    // Whether systemd-resolved holds its name on the bus.
    bool resolved_runs() const {
        if (bus_ == nullptr) {
            return false;
        }
        sd_bus_error error{};
        sd_bus_message* reply = nullptr;
        int has_owner = 0;
        const int result = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", &error,
                                              &reply, "s", kResolved);
        if (result >= 0) {
            (void)sd_bus_message_read(reply, "b", &has_owner);
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return has_owner != 0;
    }

  private:
    sd_bus* bus_ = nullptr;
};

// Calls `member` of resolved's manager with `types` and `args` as
// sd_bus_call_method reads them; the error text names the call.
template <typename... Args>
Result<void> call_resolved(sd_bus* bus, const char* member, const char* types, Args... args) {
    sd_bus_error error{};
    const int result = sd_bus_call_method(bus, kResolved, kResolvedPath, kResolvedManager, member,
                                          &error, nullptr, types, args...);
    Result<void> outcome = ok();
    if (result < 0) {
        outcome = fail(bus_failure(member, result, &error));
    }
    sd_bus_error_free(&error);
    return outcome;
}

// One IPv4 server for the link: an array of one (family, address bytes)
// structure, each array given as its length and then its elements.
Result<void> set_link_dns(sd_bus* bus, platform::InterfaceIndex index,
                          platform::Ipv4Address server) {
    const auto& octets = server.octets;
    return call_resolved(bus, "SetLinkDNS", "ia(iay)", static_cast<std::int32_t>(index), 1,
                         static_cast<std::int32_t>(AF_INET), 4, octets[0], octets[1], octets[2],
                         octets[3]);
}

// "." as a routing-only domain (resolvectl writes it "~."): every name goes
// to this link's server.
Result<void> set_link_default_domain(sd_bus* bus, platform::InterfaceIndex index) {
    return call_resolved(bus, "SetLinkDomains", "ia(sb)", static_cast<std::int32_t>(index), 1, ".",
                         1);
}

// Drops the link's DNS settings made through resolved.
Result<void> revert_link(sd_bus* bus, platform::InterfaceIndex index) {
    return call_resolved(bus, "RevertLink", "i", static_cast<std::int32_t>(index));
}

class SystemDnsSettings final : public DnsSettings {
  public:
    explicit SystemDnsSettings(ResolvConfFiles files) : files_(std::move(files)) {}

    Result<void> set_server(platform::InterfaceIndex index, platform::Ipv4Address server) override {
        Bus bus;
        if (!bus.resolved_runs()) {
            return point_resolv_conf_at(files_, server);
        }
        auto done = set_link_dns(bus.get(), index, server);
        if (!done) {
            return done;
        }
        return set_link_default_domain(bus.get(), index);
    }

    // Whichever way the server was set: a kept original resolver file goes
    // back, and resolved, when it runs, forgets the link's settings.
    Result<void> restore(platform::InterfaceIndex index) override {
        auto restored = restore_resolv_conf(files_);
        if (!restored) {
            return std::unexpected(restored.error());
        }
        Bus bus;
        if (*restored || !bus.resolved_runs()) {
            return ok();
        }
        return revert_link(bus.get(), index);
    }

    Result<void> flush_cache() override {
        Bus bus;
        if (!bus.resolved_runs()) {
            return ok();  // without resolved, nothing caches names
        }
        return call_resolved(bus.get(), "FlushCaches", "");
    }

  private:
    ResolvConfFiles files_;
};

}  // namespace

std::shared_ptr<DnsSettings> make_system_dns_settings(ResolvConfFiles files) {
    return std::make_shared<SystemDnsSettings>(std::move(files));
}

Result<bool> restore_dns_left_by_ended_run(const ResolvConfFiles& files) {
    auto restored = restore_resolv_conf(files);
    const auto removed = remove_unfinished_copies(files);
    if (restored && !removed) {
        return std::unexpected(removed.error());
    }
    return restored;
}

}  // namespace zolve::platform_linux
