#pragma once

// How the desktop side opens a byte stream to the service. The connection
// logic sees only these two interfaces, so it runs against any connector.

#include <memory>
#include <optional>
#include <string>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"

namespace zolve::vpn {

// An open, verified duplex stream to the service. One read and one write may
// be in flight at the same time (the reader and writer tasks); destroying the
// stream closes it.
class ServiceStream {
  public:
    virtual ~ServiceStream() = default;

    // The next bytes the service sent; nothing at the end of the stream or on
    // a read error.
    virtual async::Awaitable<std::optional<std::string>> read_some() = 0;

    // Writes every byte; false when a write failed or wrote nothing.
    virtual async::Awaitable<bool> write_all(std::string bytes) = 0;

    // Ends both directions now, so the service sees the end even while the
    // stream object lives on; pending and later reads and writes fail.
    virtual void shutdown() = 0;
};

class ServiceConnector {
  public:
    virtual ~ServiceConnector() = default;

    // A fresh stream whose server has been verified, or why there is none.
    // Has no time-out of its own: the caller bounds it.
    virtual async::Awaitable<Result<std::unique_ptr<ServiceStream>>> connect() = 0;
};

}  // namespace zolve::vpn
