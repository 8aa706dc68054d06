/*
 * Maps each request, response and event alternative to the camelCase name sent as the "type" key,
 * by visiting the variant and returning a string literal from an if constexpr chain. The names are
 * case-sensitive. Different families may share a name, such as "status" and "error" for both
 * responses and events, because the enclosing kind tells them apart. The line writer puts these
 * names first in every body object.
 */
#include <type_traits>

#include "zolve/protocol/event.hpp"
#include "zolve/protocol/request.hpp"
#include "zolve/protocol/response.hpp"

namespace zolve::protocol {

std::string_view type_name(const Request& request) {
    // The returned views point at string literals, so they stay valid for the whole program.
    return std::visit(
        [](const auto& r) -> std::string_view {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, request::SaveConfig>) return "saveConfig";
            if constexpr (std::is_same_v<T, request::DeleteConfig>) return "deleteConfig";
            if constexpr (std::is_same_v<T, request::SetSessionExpiry>) return "setSessionExpiry";
            if constexpr (std::is_same_v<T, request::ClearSessionExpiry>)
                return "clearSessionExpiry";
            if constexpr (std::is_same_v<T, request::Start>) return "start";
            if constexpr (std::is_same_v<T, request::Stop>) return "stop";
            if constexpr (std::is_same_v<T, request::Status>) return "status";
            if constexpr (std::is_same_v<T, request::Ping>) return "ping";
            if constexpr (std::is_same_v<T, request::PhysicalAddress>) return "physicalAddress";
        },
        request);
}

// Response names are chosen independently of request names; "ok" and "error" exist only here, with
// no request of the same name.
std::string_view type_name(const Response& response) {
    return std::visit(
        [](const auto& r) -> std::string_view {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, response::Ok>) return "ok";
            if constexpr (std::is_same_v<T, response::Status>) return "status";
            if constexpr (std::is_same_v<T, response::Ping>) return "ping";
            if constexpr (std::is_same_v<T, response::PhysicalAddress>) return "physicalAddress";
            if constexpr (std::is_same_v<T, response::Error>) return "error";
        },
        response);
}

std::string_view type_name(const Event& event) {
    return std::visit(
        [](const auto& e) -> std::string_view {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, event::Status>) return "status";
            if constexpr (std::is_same_v<T, VpnError>) return "error";
            // NeedsFreshConfig has no fields, so a writer emits only this name for it.
            if constexpr (std::is_same_v<T, event::NeedsFreshConfig>) return "needsFreshConfig";
        },
        event);
}

}  // namespace zolve::protocol
