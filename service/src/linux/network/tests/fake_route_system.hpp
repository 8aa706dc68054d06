#pragma once

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "zolve/service/linux/network/route_system.hpp"

namespace zolve::platform_linux::testing_support {

// Route rows and links in memory, with the kernel's answers for duplicates
// and missing rows, and failures that a test arms per row.
class FakeRouteSystem final : public RouteSystem {
  public:
    std::mutex mutex;
    std::vector<RouteRow> rows;
    std::vector<LinkInfo> links_present;
    SysValue<RouteLookup> lookup = std::unexpected(ENETUNREACH);
    // errno for the rows whose destination starts with that octet
    std::map<std::uint8_t, int> add_failures;
    std::map<std::uint8_t, int> delete_failures;
    std::vector<RouteRow> delete_attempts;
    int link_scans = 0;

    SysValue<RouteLookup> lookup_route(platform::Ipv4Address) override {
        std::lock_guard lock(mutex);
        return lookup;
    }
    SysValue<LinkInfo> link(platform::InterfaceIndex index) override {
        std::lock_guard lock(mutex);
        for (const auto& link : links_present) {
            if (link.index == index) {
                return link;
            }
        }
        return std::unexpected(ENODEV);
    }
    SysValue<std::vector<LinkInfo>> links() override {
        std::lock_guard lock(mutex);
        ++link_scans;
        return links_present;
    }
    SysResult add_route(const RouteRow& row) override {
        std::lock_guard lock(mutex);
        if (const auto failure = add_failures.find(row.destination.octets[0]);
            failure != add_failures.end()) {
            return std::unexpected(failure->second);
        }
        if (std::find(rows.begin(), rows.end(), row) != rows.end()) {
            return std::unexpected(EEXIST);
        }
        rows.push_back(row);
        return {};
    }
    SysResult delete_route(const RouteRow& row) override {
        std::lock_guard lock(mutex);
        delete_attempts.push_back(row);
        if (const auto failure = delete_failures.find(row.destination.octets[0]);
            failure != delete_failures.end()) {
            return std::unexpected(failure->second);
        }
        const auto found = std::find(rows.begin(), rows.end(), row);
        if (found == rows.end()) {
            return std::unexpected(ESRCH);
        }
        rows.erase(found);
        return {};
    }
};

}  // namespace zolve::platform_linux::testing_support
