/*
 * Turns service errors and answers into short text for log lines. describe picks a format for each
 * Response alternative at compile time, and a ServiceReply without an answer is rendered by the
 * error's name.
 */
#include "zolve/vpn/service_error.hpp"

#include <fmt/format.h>

#include <string>
#include <type_traits>
#include <variant>

namespace zolve::vpn {

std::string_view name_of(ServiceError error) {
    switch (error) {
        case ServiceError::Closed:
            return "Closed";
        case ServiceError::TimedOut:
            return "TimedOut";
        case ServiceError::Unavailable:
            return "Unavailable";
    }
    // Reached only for a value outside the three enumerators, for example one made by a cast,
    // which is then named Unavailable.
    return "Unavailable";
}

std::string describe(const protocol::Response& response) {
    namespace response_type = protocol::response;
    return std::visit(
        [](const auto& body) -> std::string {
            using Body = std::decay_t<decltype(body)>;
            // The last else branch covers every alternative not tested above and reads
            // body.message, so any other alternative added to Response would need a message field
            // to compile.
            if constexpr (std::is_same_v<Body, response_type::Ok>) {
                return "ok";
            } else if constexpr (std::is_same_v<Body, response_type::Status>) {
                return fmt::format("status {}", protocol::name_of(body.status));
            } else if constexpr (std::is_same_v<Body, response_type::Ping>) {
                // Absent optional values print as null, for example "ping latencyMs=null" or
                // "physicalAddress ip=null".
                return body.latency_ms ? fmt::format("ping latencyMs={}", *body.latency_ms)
                                       : std::string("ping latencyMs=null");
            } else if constexpr (std::is_same_v<Body, response_type::PhysicalAddress>) {
                return fmt::format("physicalAddress ip={}",
                                   body.ip ? body.ip->to_string() : std::string("null"));
            } else {
                return fmt::format("error message=\"{}\"", body.message);
            }
        },
        response);
}

std::string describe(const ServiceReply& reply) {
    return reply ? describe(*reply) : std::string(name_of(reply.error()));
}

}  // namespace zolve::vpn
