/*
 * Rewrites a configuration that already passed the check so that the engine's direct traffic
 * leaves through a given network interface. bind_to_interface parses the checked text again and
 * sets streamSettings.sockopt.interface on each freedom outbound. It then adds a blackhole
 * outbound tagged kDropOutboundTag and puts a rule first in routing.rules that sends IPv4
 * multicast and broadcast to it. It returns compact JSON text, or a failure message when the alias
 * or the configuration has the wrong shape.
 */
#include "zolve/service/controller/engine_config_rewrite.hpp"

#include <string>
#include <utility>

#include "zolve/base/json_reader.hpp"
#include "zolve/base/text.hpp"

namespace zolve::controller {
namespace {

// Finds `key` in `object`, inserting an empty `fresh` value when it is missing.
json::Value& member_or_insert(json::Value& object, const char* key, json::Value fresh) {
    // An existing value is returned whatever its type, so each caller checks the type after the
    // call.
    const auto it = object.find(key);
    if (it != object.end()) return *it;
    return object[key] = std::move(fresh);
}

bool is_freedom_outbound(const json::Value& outbound) {
    if (!outbound.is_object()) return false;
    const auto protocol = outbound.find("protocol");
    return protocol != outbound.end() && protocol->is_string() &&
           protocol->get_ref<const std::string&>() == "freedom";
}

}  // namespace

Result<std::string> bind_to_interface(std::string_view checked_text,
                                      std::string_view interface_alias) {
    // An alias is bytes from the system; one that is not UTF-8 cannot be
    // written into JSON without naming some other interface.
    if (text::decode_utf8_lossy(interface_alias) != interface_alias) {
        return fail("the interface alias is not valid UTF-8");
    }
    auto document = json::parse(checked_text);
    if (!document) return fail(document.error());
    // config is a separate value that is edited in place and then dumped.
    json::Value config = document->root();
    if (!config.is_object()) return fail("the config is not an object");

    const auto outbounds = config.find("outbounds");
    if (outbounds == config.end() || !outbounds->is_array()) {
        return fail("outbounds is not a list");
    }
    for (json::Value& outbound : *outbounds) {
        // Only freedom outbounds are bound; the proxy and the other outbounds keep their own
        // socket settings.
        if (!is_freedom_outbound(outbound)) continue;
        json::Value& stream = member_or_insert(outbound, "streamSettings", json::Value::object());
        if (!stream.is_object()) return fail("a direct outbound has malformed streamSettings");
        json::Value& sockopt = member_or_insert(stream, "sockopt", json::Value::object());
        if (!sockopt.is_object()) return fail("a direct outbound has malformed streamSettings");
        // Replaces any interface already set on the outbound.
        sockopt["interface"] = std::string(interface_alias);
    }
    // Appended after the loop, so the new outbound is never checked itself; it is added even when
    // no freedom outbound exists.
    outbounds->push_back({{"protocol", "blackhole"}, {"tag", kDropOutboundTag}});

    json::Value& routing = member_or_insert(config, "routing", json::Value::object());
    if (!routing.is_object()) return fail("routing is not an object");
    json::Value& rules = member_or_insert(routing, "rules", json::Value::array());
    if (!rules.is_array()) return fail("routing.rules is not a list");
    rules.insert(rules.begin(),
                 json::Value{{"ip", json::Value::array({"224.0.0.0/4", "255.255.255.255/32"})},
                             {"outboundTag", kDropOutboundTag}});

    return config.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

}  // namespace zolve::controller
