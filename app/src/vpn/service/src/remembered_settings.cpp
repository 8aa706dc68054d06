/*
 * Turns the remembered settings into the requests that restore them on a fresh connection:
 * configuration first, then expiry, skipping any part that is still Nothing.
 */
#include "zolve/vpn/remembered_settings.hpp"

namespace zolve::vpn {

std::vector<protocol::Request> replay_requests(const RememberedSettings& settings) {
    std::vector<protocol::Request> requests;
    // A saved configuration replays as SaveConfig with its JSON, and a deletion replays as
    // DeleteConfig, so a restarted service is told about the deletion too.
    if (const auto* saved = std::get_if<remembered::SavedConfig>(&settings.configuration)) {
        requests.emplace_back(protocol::request::SaveConfig{saved->config_json});
    } else if (std::holds_alternative<remembered::DeletedConfig>(settings.configuration)) {
        requests.emplace_back(protocol::request::DeleteConfig{});
    }
    if (const auto* set = std::get_if<remembered::ExpirySet>(&settings.expiry)) {
        requests.emplace_back(protocol::request::SetSessionExpiry{set->expires_at_ms});
    } else if (std::holds_alternative<remembered::ExpiryCleared>(settings.expiry)) {
        requests.emplace_back(protocol::request::ClearSessionExpiry{});
    }
    return requests;
}

}  // namespace zolve::vpn
