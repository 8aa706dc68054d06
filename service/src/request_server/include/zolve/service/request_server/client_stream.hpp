#pragma once

// One admitted client's byte stream, as the request server sees it. The
// listener wraps its socket in this, so the conversation can also run over an
// in-memory stream in tests.

#include <optional>
#include <string>

#include "zolve/base/async/awaitable.hpp"

namespace zolve::service {

class ClientStream {
  public:
    virtual ~ClientStream() = default;

    // The next bytes the client sent; nothing at the end of the stream or on a
    // read error (both end the reading the same way).
    virtual async::Awaitable<std::optional<std::string>> read_some() = 0;

    // Writes every byte, repeating partial writes; false when a write failed
    // or could not write a single byte.
    virtual async::Awaitable<bool> write_all(std::string bytes) = 0;
};

}  // namespace zolve::service
