#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "zolve/identity/identity.hpp"

namespace zolve::identity {

namespace {

// The origins under which the program serves its own pages. No http or https
// origin is here: such an origin would be a real network site.
constexpr std::array<std::string_view, 1> kInternalOrigins{"zolve://localhost"};

std::string compact_ascii(const nlohmann::ordered_json& value) {
    // Escaping everything outside ASCII also covers U+2028 and U+2029, which
    // older script engines do not take inside a string literal.
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string identity_json(const Identity& identity) {
    nlohmann::ordered_json object;
    object["hwid"] = identity.hwid;
    object["model"] = identity.model;
    object["os"] = identity.os;
    object["osVersion"] = identity.os_version;
    object["storageKey"] =
        identity.storage_key ? nlohmann::ordered_json(*identity.storage_key) : nullptr;
    object["appVersion"] = identity.app_version;
    return compact_ascii(object);
}

std::string identity_script(const Identity& identity) {
    nlohmann::ordered_json origins = nlohmann::ordered_json::array();
    for (const std::string_view origin : kInternalOrigins) {
        origins.push_back(origin);
    }
    // The origin is built from the scheme and host: for a scheme of its own
    // the standard location.origin is "null".
    return fmt::format(R"js((function () {{
  if (window.top !== window) return;
  var origin = window.location.protocol + '//' + window.location.host;
  if ({1}.indexOf(origin) < 0) return;
  window.{2} = {0};
}})();
)js",
                       identity_json(identity), compact_ascii(origins), kIdentityGlobal);
}

}  // namespace zolve::identity
