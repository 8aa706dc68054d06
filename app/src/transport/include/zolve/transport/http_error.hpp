#pragma once

#include <string>

namespace zolve::transport {

// "ECONNABORTED": a time-out of the request or of its connection set-up.
inline constexpr const char* kTimeoutCode = "ECONNABORTED";
// Every other failure, the client's own checks included.
inline constexpr const char* kNetworkCode = "ERR_NETWORK";

// How `http_request` fails, as the page receives it: {code, message}.
struct HttpError {
    std::string code;
    std::string message;

    friend bool operator==(const HttpError&, const HttpError&) = default;
};

inline HttpError network_error(std::string message) {
    return HttpError{kNetworkCode, std::move(message)};
}

// {"code": ..., "message": ...}
std::string http_error_json(const HttpError& error);

}  // namespace zolve::transport
