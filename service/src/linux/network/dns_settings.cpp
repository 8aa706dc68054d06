#include "zolve/service/linux/network/dns_settings.hpp"

#include <netinet/in.h>
#include <systemd/sd-bus.h>

#include <cstring>
#include <string_view>

#include "zolve/service/log/log.hpp"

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

// Sends a built call and frees it; the error text names `call`.
Result<void> send(sd_bus* bus, sd_bus_message* message, std::string_view call) {
    sd_bus_error error{};
    const int result = sd_bus_call(bus, message, 0, &error, nullptr);
    Result<void> outcome = ok();
    if (result < 0) {
        outcome = fail(bus_failure(call, result, &error));
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(message);
    return outcome;
}

Result<void> set_link_dns(sd_bus* bus, platform::InterfaceIndex index,
                          platform::Ipv4Address server) {
    sd_bus_message* message = nullptr;
    const auto link = static_cast<std::int32_t>(index);
    int result = sd_bus_message_new_method_call(bus, &message, kResolved, kResolvedPath,
                                                kResolvedManager, "SetLinkDNS");
    if (result >= 0) {
        result = sd_bus_message_append(message, "i", link);
    }
    if (result >= 0) {
        result = sd_bus_message_open_container(message, 'a', "(iay)");
    }
    if (result >= 0) {
        result = sd_bus_message_open_container(message, 'r', "iay");
    }
    if (result >= 0) {
        result = sd_bus_message_append(message, "i", static_cast<std::int32_t>(AF_INET));
    }
    if (result >= 0) {
        result = sd_bus_message_append_array(message, 'y', server.octets.data(), 4);
    }
    if (result >= 0) {
        result = sd_bus_message_close_container(message);
    }
    if (result >= 0) {
        result = sd_bus_message_close_container(message);
    }
    if (result < 0) {
        sd_bus_message_unref(message);
        return fail(bus_failure("SetLinkDNS", result));
    }
    return send(bus, message, "SetLinkDNS");
}

// "." as a routing-only domain (resolvectl writes it "~."): every name goes
// to this link's server.
Result<void> set_link_default_domain(sd_bus* bus, platform::InterfaceIndex index) {
    sd_bus_message* message = nullptr;
    int result = sd_bus_message_new_method_call(bus, &message, kResolved, kResolvedPath,
                                                kResolvedManager, "SetLinkDomains");
    if (result >= 0) {
        result =
            sd_bus_message_append(message, "ia(sb)", static_cast<std::int32_t>(index), 1, ".", 1);
    }
    if (result < 0) {
        sd_bus_message_unref(message);
        return fail(bus_failure("SetLinkDomains", result));
    }
    return send(bus, message, "SetLinkDomains");
}

class SystemDnsSettings final : public DnsSettings {
  public:
    Result<void> set_server(platform::InterfaceIndex index, platform::Ipv4Address server) override {
        Bus bus;
        if (!bus.resolved_runs()) {
            service::log::log_fmt(
                "DNS server {} for interface {} not set: systemd-resolved is not running",
                server.to_string(), index);
            return ok();
        }
        auto done = set_link_dns(bus.get(), index, server);
        if (!done) {
            return done;
        }
        return set_link_default_domain(bus.get(), index);
    }

    Result<void> flush_cache() override {
        Bus bus;
        if (!bus.resolved_runs()) {
            service::log::log_str("DNS cache not flushed: systemd-resolved is not running");
            return ok();
        }
        sd_bus_message* message = nullptr;
        const int result = sd_bus_message_new_method_call(
            bus.get(), &message, kResolved, kResolvedPath, kResolvedManager, "FlushCaches");
        if (result < 0) {
            return fail(bus_failure("FlushCaches", result));
        }
        return send(bus.get(), message, "FlushCaches");
    }
};

}  // namespace

std::shared_ptr<DnsSettings> make_system_dns_settings() {
    return std::make_shared<SystemDnsSettings>();
}

}  // namespace zolve::platform_linux
