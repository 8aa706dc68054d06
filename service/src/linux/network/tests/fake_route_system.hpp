#pragma once

#include <algorithm>
#include <cerrno>
#include <iterator>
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
    // The rows added through add_route: the service's own protocol. Rows a
    // test puts in `rows` itself are someone else's.
    std::vector<RouteRow> own;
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
    SysValue<std::vector<RouteRow>> main_routes() override {
        std::lock_guard lock(mutex);
        return rows;
    }
    SysValue<std::vector<RouteRow>> own_routes() override {
        std::lock_guard lock(mutex);
        std::vector<RouteRow> listed;
        std::copy_if(own.begin(), own.end(), std::back_inserter(listed),
                     [this](const RouteRow& row) {
                         return std::find(rows.begin(), rows.end(), row) != rows.end();
                     });
        return listed;
    }
    SysResult add_route(const RouteRow& row) override {
        std::lock_guard lock(mutex);
        if (const auto failure = add_failures.find(row.destination.octets[0]);
            failure != add_failures.end()) {
            return std::unexpected(failure->second);
        }
        const auto same_key = [&row](const RouteRow& other) {
            return other.destination == row.destination &&
                   other.prefix_length == row.prefix_length && other.metric == row.metric;
        };
        if (std::find_if(rows.begin(), rows.end(), same_key) != rows.end()) {
            return std::unexpected(EEXIST);
        }
        rows.push_back(row);
        own.push_back(row);
        return {};
    }
    SysResult delete_route(const RouteRow& row) override {
        std::lock_guard lock(mutex);
        delete_attempts.push_back(row);
        if (const auto failure = delete_failures.find(row.destination.octets[0]);
            failure != delete_failures.end()) {
            return std::unexpected(failure->second);
        }
        // Like the kernel, only a row of the service's protocol is deleted.
        const auto found = std::find(rows.begin(), rows.end(), row);
        const auto found_own = std::find(own.begin(), own.end(), row);
        if (found == rows.end() || found_own == own.end()) {
            return std::unexpected(ESRCH);
        }
        rows.erase(found);
        own.erase(found_own);
        return {};
    }
};

}  // namespace zolve::platform_linux::testing_support
