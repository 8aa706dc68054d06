/*
 * Turns an HttpError into compact JSON with `code` before `message`, replacing invalid UTF-8
 * instead of throwing.
 */
#include "zolve/transport/http_error.hpp"

#include <nlohmann/json.hpp>

namespace zolve::transport {

std::string http_error_json(const HttpError& error) {
    nlohmann::ordered_json object;
    object["code"] = error.code;
    object["message"] = error.message;
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zolve::transport
