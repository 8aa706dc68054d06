/*
 * Reads the DNS configuration from JSON, either as an object keyed by name or as an array giving
 * the values positionally in kKeys order. Both forms go through read_member, which picks the field
 * by its kKeys index, checks the JSON kind and stores the value into a DnsConfig. The first bad
 * member stops reading with an error naming its key. Fields that are not given keep DnsConfig's
 * defaults.
 */
#include "zolve/dns/dns_config.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace zolve::dns {
namespace {

// Keys in the order the array form uses.
constexpr std::array<std::string_view, 7> kKeys = {
    "servers",      "retry",     "parallelWorkers", "happyEyeballTimeoutMs",
    "maxCacheSize", "cacheMode", "enableIpv6"};
constexpr std::string_view kTimeoutAlias = "happyEyeballTimeout";

// The float test comes before the integer tests so that 1.5 is never worded as an integer, and any
// integer that is not unsigned is worded as negative.
std::string_view json_kind(const json::Value& value) {
    if (value.is_null()) {
        return "null";
    }
    if (value.is_boolean()) {
        return "a boolean";
    }
    if (value.is_number_float()) {
        return "a number with a fraction or exponent";
    }
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return "a negative number";
    }
    if (value.is_number()) {
        return "an integer";
    }
    if (value.is_string()) {
        return "a string";
    }
    if (value.is_array()) {
        return "an array";
    }
    return "an object";
}

Result<void> refuse(std::string_view key, const json::Value& value, std::string_view expected) {
    // An unsigned number that the converter still refused does not fit the field, for instance a
    // retry above 4294967295, so the message says out of range instead of naming a kind.
    if (value.is_number_unsigned()) {
        return fail("`{}` is out of range: expected {}", key, expected);
    }
    return fail("`{}` must be {}, not {}", key, expected, json_kind(value));
}

template <typename T>
Result<void> read_integer(std::string_view key, const json::Value& value, T& out,
                          std::optional<T> (*convert)(const json::Value&),
                          std::string_view expected) {
    auto number = convert(value);
    if (!number) {
        return refuse(key, value, expected);
    }
    out = *number;
    return ok();
}

Result<void> read_member(std::size_t index, const json::Value& value, DnsConfig& config) {
    const std::string_view key = kKeys[index];
    // The index is the position in kKeys, so reordering kKeys changes both which field each object
    // key fills and what each array position means.
    switch (index) {
        case 0: {
            if (!value.is_array()) {
                return refuse(key, value, "an array of strings");
            }
            std::vector<std::string> servers;
            servers.reserve(value.size());
            // Every entry must be a string; one bad entry refuses the whole list, and
            // config.servers stays untouched because it is assigned only after the loop.
            for (const auto& entry : value) {
                if (!entry.is_string()) {
                    return refuse(key, entry, "an array of strings");
                }
                servers.push_back(entry.get<std::string>());
            }
            config.servers = std::move(servers);
            return ok();
        }
        case 1:
            return read_integer<std::uint32_t>(key, value, config.retry, json::as_u32,
                                               "an integer from 0 to 4294967295");
        case 2:
            return read_integer<std::uint64_t>(key, value, config.parallel_workers, json::as_u64,
                                               "a non-negative 64-bit integer");
        case 3:
            return read_integer<std::uint64_t>(key, value, config.happy_eyeball_timeout_ms,
                                               json::as_u64, "a non-negative 64-bit integer");
        case 4:
            return read_integer<std::uint64_t>(key, value, config.max_cache_size, json::as_u64,
                                               "a non-negative 64-bit integer");
        case 5:
            return read_integer<std::uint8_t>(key, value, config.cache_mode, json::as_u8,
                                              "an integer from 0 to 255");
        // Index 6, enableIpv6, is the only key left; the array form never passes a larger index
        // because read_array caps its length at kKeys.size().
        default:
            if (!value.is_boolean()) {
                return refuse(key, value, "a boolean");
            }
            config.enable_ipv6 = value.get<bool>();
            return ok();
    }
}

Result<DnsConfig> read_object(const json::Value& object) {
    DnsConfig config;
    // Only the known keys are looked up, so unknown object members are ignored.
    for (std::size_t index = 0; index < kKeys.size(); ++index) {
        const auto found = object.find(kKeys[index]);
        const json::Value* value = found == object.end() ? nullptr : &*found;
        // happyEyeballTimeout is accepted as another name for happyEyeballTimeoutMs; giving both
        // is an error rather than a choice of one.
        if (index == 3) {
            const auto alias = object.find(kTimeoutAlias);
            if (alias != object.end()) {
                if (value != nullptr) {
                    return fail("duplicate field `{}`", kKeys[index]);
                }
                value = &*alias;
            }
        }
        if (value == nullptr) {
            continue;
        }
        if (auto read = read_member(index, *value, config); !read) {
            return fail(std::move(read.error()));
        }
    }
    return config;
}

Result<DnsConfig> read_array(const json::Value& array) {
    if (array.size() > kKeys.size()) {
        return fail("invalid length {}, expected at most {} values", array.size(), kKeys.size());
    }
    DnsConfig config;
    for (std::size_t index = 0; index < array.size(); ++index) {
        if (auto read = read_member(index, array[index], config); !read) {
            return fail(std::move(read.error()));
        }
    }
    return config;
}

}  // namespace

Result<DnsConfig> read_dns_config(const json::Value& value) {
    if (value.is_object()) {
        return read_object(value);
    }
    if (value.is_array()) {
        return read_array(value);
    }
    return fail("the DNS configuration must be an object, not {}", json_kind(value));
}

Result<DnsConfig> read_dns_config_text(std::string_view text) {
    // Parse errors from the JSON reader are passed on unchanged.
    auto document = json::parse(text);
    if (!document) {
        return fail(std::move(document.error()));
    }
    return read_dns_config(document->root());
}

}  // namespace zolve::dns
