#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zolve/base/json_reader.hpp"
#include "zolve/base/result.hpp"

namespace zolve::dns {

// The resolver settings as the front end sends them (`dns_configure`'s
// `config`); every key is optional and these are the defaults, also used at
// start-up.
struct DnsConfig {
    std::vector<std::string> servers;
    std::uint32_t retry = 1;
    std::uint64_t parallel_workers = 4;
    std::uint64_t happy_eyeball_timeout_ms = 500;
    std::uint64_t max_cache_size = 512;
    std::uint8_t cache_mode = 0;
    bool enable_ipv6 = true;

    friend bool operator==(const DnsConfig&, const DnsConfig&) = default;
};

// Reads a JSON object (unknown keys ignored; `happyEyeballTimeout` is another
// name of `happyEyeballTimeoutMs`) or an array of up to seven values in key
// order. A repeated key, null, a fraction or exponent, a negative number, a
// number out of range or a wrong type makes the whole record unreadable.
Result<DnsConfig> read_dns_config(const json::Value& value);

// The same from JSON text (duplicate keys are caught by the strict parser).
Result<DnsConfig> read_dns_config_text(std::string_view text);

}  // namespace zolve::dns
